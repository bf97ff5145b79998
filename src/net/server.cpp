#include "net/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/asio.h"
#include "net/handler_pool.h"
#include "net/request_parser.h"

namespace plovet::net {

namespace {

using Protocol = asio::generic::stream_protocol;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

std::string EndpointText(const Protocol::endpoint& endpoint) {
  const sockaddr* sa = endpoint.data();
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  if (sa->sa_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(sa);
    size_t max = endpoint.size() > offsetof(sockaddr_un, sun_path) ? endpoint.size() - offsetof(sockaddr_un, sun_path) : 0;
    std::string path(un->sun_path, strnlen(un->sun_path, std::min(max, sizeof un->sun_path)));
    return path.empty() ? "@" : path;
  }
  return "";
}

int EndpointPort(const Protocol::endpoint& endpoint) {
  const sockaddr* sa = endpoint.data();
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

bool StatusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Accepting failed for want of a resource that comes back by itself.
bool IsExhaustion(int e) {
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// A fault of the listening socket itself, which no retry mends.
bool IsListenerBroken(int e) {
  return e == EBADF || e == ENOTSOCK || e == EINVAL || e == EOPNOTSUPP || e == EFAULT;
}

// The framing fields are the server's own; a handler's are left out.
bool IsFramingHeader(const std::string& name) {
  return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
         beast::iequals(name, "Connection");
}

// An answer as it goes on the wire. An answer to HEAD carries the length of the body it leaves out.
std::string Serialize(const Response& response, unsigned version, bool keep_alive, bool head) {
  int status = response.status;
  if (status < 100 || status > 999) status = 500;
  const bool with_body = !StatusHasNoBody(status) && !head;
  const size_t length = StatusHasNoBody(status) ? 0 : response.body.size();
  std::string out;
  out.reserve(256 + (with_body ? response.body.size() : 0));
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, values] : response.headers) {
    if (IsFramingHeader(name)) continue;
    for (const auto& value : values) {
      out += name;
      out += ": ";
      // A line break in a value would start a field of the handler's choosing.
      for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
      out += "\r\n";
    }
  }
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  if (with_body) out += response.body;
  return out;
}

// What the input buffer of one connection may hold: a head at its bound and one more read. Beast
// bounds the head itself, but keeps a chunk-size line or a trailer section whole until its end
// comes; this bound stops them.
size_t InputBound(const ServerOptions& options) { return options.max_header_bytes + 64 * 1024; }

ConnectionPolicyOptions PolicyOptions(const ServerOptions& options) {
  ConnectionPolicyOptions policy;
  policy.max_connections = options.max_connections;
  policy.share_divisor = options.share_divisor;
  policy.max_body_bytes_in_flight = options.max_body_bytes_in_flight;
  policy.request_limit = options.read_timeout;
  policy.handler_wait_limit = options.handler_wait_timeout;
  policy.answer_grace = options.answer_grace;
  policy.answer_min_bytes_per_second = options.answer_min_bytes_per_second;
  policy.answer_limit = options.write_timeout;
  policy.idle_limit = options.idle_timeout;
  return policy;
}

}  // namespace

// What the server's thread owns.
struct Server::Core {
  explicit Core(const ServerOptions& options) : pool(options.max_handlers, options.handler_linger) {}
  asio::io_context context;
  // The context runs until Shutdown stops it, also while every connection waits for a handler.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  asio::basic_socket_acceptor<Protocol> acceptor{context};
  asio::steady_timer retry_timer{context};
  asio::steady_timer release_timer{context};
  HandlerPool pool;
};

// A request handed to the handler pool. Whoever moves `state` away from kQueued first owns what
// follows: the pool's thread runs the handler, or the server's thread gives the request up (its
// wait for a thread ran out, or its connection closed) and the job then does nothing.
struct HandlerTicket {
  enum State { kQueued, kStarted, kAbandoned };
  std::atomic<int> state{kQueued};
  Request request;
  bool Claim(State to) {
    int expected = kQueued;
    return state.compare_exchange_strong(expected, to);
  }
};

// One accepted connection: waits for a request, reads it, hands it to the handler pool and
// writes the answer, all as asynchronous steps on the server's thread; only the handler runs
// elsewhere. Each step enters a phase of the server's connection policy, which sets its deadline.
// Every member is used on the server's thread alone.
class Server::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, Protocol::socket socket, Protocol::endpoint peer, PeerIdentity identity, uint64_t id)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.core_->context),
        id_(id),
        identity_(std::move(identity)),
        buffer_(InputBound(server.options_)) {
    peer_ = EndpointText(peer);
  }

  uint64_t id() const { return id_; }
  bool idle() const { return phase_ == Phase::kIdle; }

  void Start() { AwaitRequest(); }

  // Shutdown notice: close now when waiting for a next request, else after the current answer.
  void RequestStop() {
    stop_requested_ = true;
    if (idle()) Close();
  }

  // Ends whatever is in progress; a running handler's answer is dropped.
  void ForceClose() { Close(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    DisarmTimer();
    ErrorCode ignored;
    socket_.close(ignored);
    // A request still waiting for a thread is given up; a running handler's answer comes back and
    // finds the connection closed.
    if (handling_ && ticket_ && ticket_->Claim(HandlerTicket::kAbandoned)) handling_ = false;
    if (handling_) return;
    server_.OnClosed(id_);
  }

 private:
  bool ShouldStop() const { return stop_requested_ || server_.shutting_down_.load(); }
  const ServerOptions& options() const { return server_.options_; }
  ConnectionPolicy& policy() { return server_.policy_; }

  // Enters `phase` and arms the timer with the deadline the policy gives it.
  void Enter(Phase phase, size_t answer_bytes = 0) {
    const Clock::time_point now = Clock::now();
    if (phase_ == Phase::kHead) server_.reading_heads_.fetch_sub(1, std::memory_order_relaxed);
    if (phase == Phase::kHead) server_.reading_heads_.fetch_add(1, std::memory_order_relaxed);
    phase_ = phase;
    policy().Enter(id_, phase, now);
    ArmTimer(policy().Deadline(phase, now, request_start_, answer_bytes));
  }

  // The timer closes the socket when `deadline` passes first: the operation in progress then
  // fails and sees `timed_out_`. A request waiting for a handler is answered 503 instead.
  void ArmTimer(std::optional<Clock::time_point> deadline) {
    ++timer_generation_;
    timed_out_ = false;
    if (!deadline) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(*deadline);
    timer_.async_wait([self = shared_from_this(), generation = timer_generation_](ErrorCode ec) {
      if (ec || generation != self->timer_generation_ || self->closed_) return;
      self->timed_out_ = true;
      if (self->phase_ == Phase::kWaiting) return self->GiveUpWaiting();
      ErrorCode ignored;
      self->socket_.close(ignored);
    });
  }
  void DisarmTimer() { ArmTimer(std::nullopt); }

  // Waits for the first byte of a next request.
  void AwaitRequest() {
    if (closed_) return;
    if (ShouldStop()) return Close();
    if (buffer_.size() > 0) return ReadHead();  // the next request came with the last one
    // What a large request left in the buffer is given back while the connection waits.
    buffer_.shrink_to_fit();
    Enter(Phase::kIdle);
    socket_.async_wait(Protocol::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
      if (self->closed_) return;
      if (ec || !self->socket_.is_open()) return self->Close();
      self->ReadHead();
    });
  }

  void ReadHead() {
    parser_ = std::make_unique<RequestParser>(
        RequestLimits{options().max_header_bytes, options().max_field_bytes, options().max_body_bytes});
    request_start_ = Clock::now();
    Enter(Phase::kHead);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      self->OnHead(ec);
    });
  }

  void OnHead(ErrorCode ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) {
      // A declared length over the bound is refused before any of the body is read.
      body_error_ = BodyTooLarge();
      body_left_unread_ = true;
      ec = {};
    }
    if (ec) {
      if (timed_out_ || ec == http::error::end_of_stream || !socket_.is_open()) return Close();
      if (ec == http::error::header_limit) return WriteBare(431, "431 Request Header Fields Too Large");
      if (ec != asio::error::eof && ec != asio::error::connection_reset && ec != http::error::partial_message) {
        return WriteBare(400, "400 Bad Request");
      }
      return Close();
    }
    version_ = parser_->version();
    head_ = parser_->method() == http::verb::head;
    keep_alive_ = parser_->keep_alive();
    RequestAdmission::Verdict verdict;
    if (options().admission) verdict = options().admission->AtHead(BuildRequest());
    if (verdict.kind == RequestAdmission::Verdict::Kind::kAnswer) {
      // Answered at its head: whatever body follows is never read, and the connection ends.
      body_left_unread_ = body_left_unread_ || !parser_->is_done();
      parser_.reset();
      return Answer(std::move(verdict.answer), false);
    }
    if (body_error_ || parser_->is_done()) return Dispatch();
    if (verdict.kind == RequestAdmission::Verdict::Kind::kDiscardBody) {
      parser_->DiscardBody();
    } else if (parser_->content_length()) {
      if (!policy().ReserveBody(id_, static_cast<size_t>(*parser_->content_length()))) return RefuseBody();
      parser_->KeepBody(nullptr);
    } else {
      parser_->KeepBody([this](size_t more) { return policy().ReserveBody(id_, more); });
    }
    if (parser_->expects_continue()) {
      pending_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(pending_), [self = shared_from_this()](ErrorCode, size_t) {
        if (self->closed_) return;
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    Enter(Phase::kBody);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) {
        if (self->timed_out_) return self->Close();
        if (ec == http::error::body_limit && self->parser_->over_allowance()) return self->RefuseBody();
        if (ec == http::error::buffer_overflow) {
          // A chunk-size line or the trailer section over the head's bound: the peer may still be
          // sending it.
          self->body_error_ = Error("reading request body: " + http::make_error_code(http::error::header_limit).message());
          self->body_left_unread_ = true;
          return self->Dispatch();
        }
        if (ec == http::error::body_limit) {
          self->body_error_ = self->BodyTooLarge();
          self->body_left_unread_ = true;
        } else {
          self->body_error_ = Error("reading request body: " + ec.message());
        }
      }
      self->Dispatch();
    });
  }

  Error BodyTooLarge() const {
    return Error("http: request body too large (limit " + std::to_string(options().max_body_bytes) + " bytes)");
  }

  // The bodies held at once are at their bound (or the sender's share of it): this one is not read.
  void RefuseBody() {
    policy().ReleaseBody(id_);
    server_.NoteThrottled("HTTP request body refused", "request bodies in flight at their bound (" +
                                                           std::to_string(options().max_body_bytes_in_flight) +
                                                           " bytes, or the sender's share of them)",
                          peer_);
    body_left_unread_ = true;
    parser_.reset();
    WriteBare(503, "503 Service Unavailable");
  }

  // The request as the handler sees it, all but its body.
  Request BuildRequest() const {
    Request request;
    request.method = parser_->method_text();
    request.target = parser_->target();
    size_t q = request.target.find('?');
    request.path = PathUnescape(std::string_view(request.target).substr(0, q));
    if (q != std::string::npos) request.raw_query = request.target.substr(q + 1);
    request.query = ParseQuery(request.raw_query);
    request.headers = parser_->headers();
    request.peer = peer_;
    request.identity = identity_;
    return request;
  }

  // Hands the request to the handler pool; the answer comes back to this thread.
  void Dispatch() {
    auto ticket = std::make_shared<HandlerTicket>();
    ticket->request = BuildRequest();
    if (body_error_) {
      ticket->request.body_error = body_error_;
    } else {
      ticket->request.body = std::move(parser_->body());
    }
    parser_.reset();
    // A large buffer is not kept while the handler runs.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();

    handling_ = true;
    ticket_ = ticket;
    Enter(Phase::kWaiting);
    asio::io_context& context = server_.core_->context;
    // Root's requests do not wait behind those of the users it shares the machine with.
    const bool ahead = options().peer_identifier && server_.HolderOf(identity_).privileged;
    bool queued = server_.core_->pool.Submit([self = shared_from_this(), ticket, &context]() mutable {
      if (!ticket->Claim(HandlerTicket::kStarted)) return;  // given up while it waited
      Response response;
      try {
        response = self->server_.handler_(ticket->request);
      } catch (const std::exception& e) {
        if (self->server_.logger_) self->server_.logger_->Error("HTTP handler failed", {log::Str("error", e.what())});
        response = Response::Text(500, "internal server error");
      } catch (...) {
        // Whatever a handler throws ends at this edge: the pool's thread and the connection go on.
        if (self->server_.logger_) {
          self->server_.logger_->Error("HTTP handler failed", {log::Str("error", "a value that is not an exception")});
        }
        response = Response::Text(500, "internal server error");
      }
      ticket.reset();  // the body is given back before the answer is written
      asio::post(context, [self, response = std::move(response)]() mutable { self->OnHandled(std::move(response)); });
    }, ahead);
    if (!queued) {
      server_.LogOnce(server_.handlers_failing_, "HTTP handler not started", "no thread for the handler");
      ticket_.reset();
      handling_ = false;
      policy().ReleaseBody(id_);
      return WriteBare(503, "503 Service Unavailable");
    }
    server_.handlers_failing_ = false;
  }

  // The request waited for a handler thread past its limit: it is given up and answered 503.
  void GiveUpWaiting() {
    if (!ticket_ || !ticket_->Claim(HandlerTicket::kAbandoned)) return;  // its handler has started
    ticket_->request = Request();
    ticket_.reset();
    handling_ = false;
    policy().ReleaseBody(id_);
    server_.NoteThrottled("HTTP request given up", "no handler thread became free within the limit", peer_);
    WriteBare(503, "503 Service Unavailable");
  }

  void OnHandled(Response response) {
    handling_ = false;
    ticket_.reset();
    policy().ReleaseBody(id_);
    server_.NoteActivity();
    if (closed_) return server_.OnClosed(id_);
    if (response.drop || !socket_.is_open()) return Close();
    Answer(std::move(response), keep_alive_ && !response.close && !body_error_ && !ShouldStop());
  }

  void Answer(Response response, bool keep_alive) { Write(response, version_, keep_alive, head_); }

  void Write(const Response& response, unsigned version, bool keep_alive, bool head) {
    pending_ = Serialize(response, version, keep_alive, head);
    Enter(Phase::kWriting, pending_.size());
    asio::async_write(socket_, asio::buffer(pending_), [self = shared_from_this(), keep_alive](ErrorCode ec, size_t) {
      self->OnWritten(ec, keep_alive);
    });
  }

  void WriteBare(int status, std::string text) { Write(Response::Text(status, std::move(text)), 11, false, false); }

  void OnWritten(ErrorCode ec, bool keep_alive) {
    std::string().swap(pending_);
    if (closed_) return;
    const bool timed_out = timed_out_;
    DisarmTimer();
    if (ec) {
      // The answer was not taken in time, or the peer went away; a peer can provoke either at
      // will, so the records are bounded.
      server_.NoteThrottled("Failed to write response", timed_out ? "timed out" : ec.message(), peer_,
                            log::Level::Error);
      return Close();
    }
    body_error_ = Error();
    if (keep_alive && !body_left_unread_) return AwaitRequest();
    ErrorCode ignored;
    socket_.shutdown(Protocol::socket::shutdown_send, ignored);
    if (body_left_unread_) return Drain();
    Close();
  }

  // Closing a socket with unread input makes the kernel reset the connection, and the reset can
  // destroy the answer just written before the peer has read it. After a refused body, what the
  // peer still sends is read and dropped, for a short while, until it closes its side; a draining
  // connection is the first to give way to a new one.
  void Drain() {
    Enter(Phase::kDraining);
    buffer_.clear();
    buffer_.shrink_to_fit();
    scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
    DrainSome();
  }
  void DrainSome() {
    socket_.async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      self->DrainSome();
    });
  }

  Server& server_;
  Protocol::socket socket_;
  asio::steady_timer timer_;
  const uint64_t id_;
  const PeerIdentity identity_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<RequestParser> parser_;
  std::shared_ptr<HandlerTicket> ticket_;
  std::string pending_;  // the bytes being written
  std::unique_ptr<std::array<char, 16 * 1024>> scratch_;
  Clock::time_point request_start_;
  uint64_t timer_generation_ = 0;
  Error body_error_;
  Phase phase_ = Phase::kIdle;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
  bool handling_ = false;
  bool closed_ = false;
  bool stop_requested_ = false;
  bool timed_out_ = false;
  // A request body was refused part way: input may wait unread when the connection ends.
  bool body_left_unread_ = false;

  friend class Server;
};

Server::Server(Handler handler, ServerOptions options, std::shared_ptr<const log::Logger> logger)
    : handler_(std::move(handler)), options_(options), logger_(std::move(logger)),
      core_(std::make_unique<Core>(options_)), policy_(PolicyOptions(options_)), throttle_(options_.clock) {}

Server::~Server() {
  Shutdown(Duration::zero());
  // Handlers still running return now; their answers go nowhere.
  core_->pool.Stop();
  connections_.clear();
  core_.reset();
}

Error Server::Listen(int family, int protocol, const void* address, size_t address_size, std::string text) {
  std::lock_guard lock(mu_);
  if (listening_) return Error("server is already listening");
  asio::basic_socket_acceptor<Protocol>& acceptor = core_->acceptor;
  Protocol::endpoint endpoint(address, address_size, protocol);
  ErrorCode ec;
  acceptor.open(Protocol(family, protocol), ec);
  if (!ec && family != AF_UNIX) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec && family != AF_UNIX) {
    auto local = acceptor.local_endpoint(ec);
    if (!ec) {
      port_ = EndpointPort(local);
      address_ = EndpointText(local);
    }
  } else if (!ec) {
    address_ = text;
  }
  if (ec) {
    ErrorCode ignored;
    acceptor.close(ignored);
    return Error("listen " + text + ": " + ec.message());
  }
  listening_ = true;
  return {};
}

Error Server::ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return Error("listen unix " + path + ": invalid socket path");
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  Error err = Listen(AF_UNIX, 0, &addr, offsetof(sockaddr_un, sun_path) + path.size() + 1, path);
  if (!err) unix_path_ = path;
  return err;
}

Error Server::ListenTcp(const std::string& host, int port) {
  if (port < 0 || port > 65535) return Error("listen tcp " + host + ":" + std::to_string(port) + ": invalid port");
  std::string text = host + ":" + std::to_string(port);
  std::string name = host.empty() ? "0.0.0.0" : host;
  asio::io_context resolve_context;
  asio::ip::tcp::resolver resolver(resolve_context);
  ErrorCode ec;
  auto results = resolver.resolve(name, std::to_string(port), ec);
  if (ec || results.empty()) return Error("listen tcp " + text + ": " + (ec ? ec.message() : "no address"));
  asio::ip::tcp::endpoint endpoint = results.begin()->endpoint();
  int family = endpoint.address().is_v4() ? AF_INET : AF_INET6;
  return Listen(family, IPPROTO_TCP, endpoint.data(), endpoint.size(), "tcp " + text);
}

Error Server::Start() {
  std::lock_guard lock(mu_);
  if (!listening_) return Error("server is not listening");
  if (started_) return Error("server already started");
  if (shutting_down_) return Error("server is shut down");
  started_ = true;
  accepting_ = true;
  try {
    io_thread_ = std::thread([this] {
      AcceptNext();
      core_->context.run();
    });
  } catch (const std::system_error& e) {
    accepting_ = false;
    return Error(std::string("server thread: ") + e.what());
  }
  return {};
}

void Server::LogOnce(bool& flag, const std::string& msg, const std::string& error) const {
  if (flag) return;
  flag = true;
  if (logger_) logger_->Warn(msg, {log::Str("error", error)});
}

void Server::AcceptNext() {
  core_->acceptor.async_accept([this](ErrorCode ec, Protocol::socket socket) {
    if (ec == asio::error::operation_aborted || shutting_down_) return;
    if (ec) return OnAcceptFailed(ec.category() == boost::system::system_category() ? ec.value() : -1, ec.message());
    if (!accept_failures_.empty()) ReportAcceptRecovered();
    ErrorCode peer_ec;
    Protocol::endpoint peer = socket.remote_endpoint(peer_ec);
    PeerIdentity identity = options_.peer_identifier ? options_.peer_identifier->Identify(socket.native_handle())
                                                     : PeerIdentity::Unknown("peers are not identified");
    const SlotHolder holder = HolderOf(identity);
    ConnectionPolicy::Admission admission = policy_.Admit(holder);
    if (!admission.admitted) {
      // Every connection that could give way is busy with a request: this one is turned away.
      NoteThrottled("HTTP connection refused", admission.reason, EndpointText(peer));
      ErrorCode ignored;
      socket.close(ignored);
    } else {
      if (admission.evict) {
        NoteThrottled("HTTP connection closed", admission.reason, EndpointText(peer));
        auto evicted = connections_.find(*admission.evict);
        if (evicted != connections_.end()) evicted->second->Close();  // leaves the policy through OnClosed
      }
      uint64_t id = next_id_++;
      policy_.Add(id, holder, Phase::kIdle, Clock::now());
      Admit(std::make_shared<Connection>(*this, std::move(socket), peer, std::move(identity), id));
    }
    AcceptNext();
  });
}

// Accepting fails when descriptors, buffers or memory run out, when a client gave up before it
// was accepted, or for reasons of the network or of a firewall. The server logs the first failure
// of each kind, waits (closing the longest idle connection frees a descriptor for the next client;
// the pause doubles while the failures go on, up to `accept_backoff_limit`) and tries again; once
// accepting works again it reports how often each kind failed. A broken listening socket ends
// accepting: Wait returns the error.
void Server::OnAcceptFailed(int error_number, const std::string& error) {
  if (IsListenerBroken(error_number)) {
    if (logger_) logger_->Error("HTTP accept failed: the server stops accepting", {log::Str("error", error)});
    ErrorCode ignored;
    core_->acceptor.close(ignored);
    std::lock_guard lock(mu_);
    accept_error_ = Error("accept: " + error);
    accepting_ = false;
    cv_.notify_all();
    return;
  }
  auto [failure, first] = accept_failures_.try_emplace(error_number, AcceptFailure{error, 0});
  ++failure->second.count;
  if (first && logger_) logger_->Warn("HTTP accept failed", {log::Str("error", error)});
  // Accepting fails for want of a descriptor also with no client waiting (the descriptor is taken
  // before the queue is looked at), right after the last one went to a new connection: an idle
  // connection is closed only for a client that waits.
  if (IsExhaustion(error_number) && ClientWaiting()) CloseLongestIdle();
  Duration pause = options_.accept_backoff;
  for (int i = 1; i < consecutive_accept_failures_ && pause < options_.accept_backoff_limit; ++i) pause *= 2;
  pause = std::min(pause, std::max(options_.accept_backoff, options_.accept_backoff_limit));
  ++consecutive_accept_failures_;
  core_->retry_timer.expires_after(pause);
  core_->retry_timer.async_wait([this](ErrorCode timer_ec) {
    if (!timer_ec && !shutting_down_) AcceptNext();
  });
}

void Server::ReportAcceptRecovered() {
  for (const auto& [code, failure] : accept_failures_) {
    if (logger_) {
      logger_->Info("HTTP accepting again",
                    {log::Str("error", failure.error), log::Int("failures", static_cast<int64_t>(failure.count))});
    }
  }
  accept_failures_.clear();
  consecutive_accept_failures_ = 0;
}

void Server::Admit(std::shared_ptr<Connection> connection) {
  connections_.emplace(connection->id(), connection);
  {
    std::lock_guard lock(mu_);
    ++open_;
  }
  connection->Start();
}

bool Server::ClientWaiting() {
  pollfd listener{core_->acceptor.native_handle(), POLLIN, 0};
  return ::poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN) != 0;
}

bool Server::CloseLongestIdle() {
  auto oldest = policy_.LongestIdle();
  if (!oldest) return false;
  auto it = connections_.find(*oldest);
  if (it == connections_.end()) return false;
  it->second->Close();  // leaves the policy through OnClosed
  return true;
}

// Without an identifier nobody is told apart: connections are bound by the total only.
SlotHolder Server::HolderOf(const PeerIdentity& identity) const {
  if (!options_.peer_identifier) return SlotHolder{"any peer", true};
  switch (identity.origin) {
    case PeerIdentity::Origin::kLocal:
      return SlotHolder{"uid " + std::to_string(identity.uid), identity.uid == 0};
    case PeerIdentity::Origin::kRemote:
      return SlotHolder{"other hosts", false};
    case PeerIdentity::Origin::kUnknown:
      break;
  }
  return SlotHolder{"unidentified peers", false};
}

void Server::NoteThrottled(const std::string& msg, const std::string& cause, const std::string& peer,
                           log::Level level) {
  if (!logger_) return;
  const uint64_t events = throttle_.Note(msg + ": " + cause);
  if (events == 0) return;
  logger_->Log(level, msg,
               {log::Str("error", cause), log::Str("peer", peer), log::Int("count", static_cast<int64_t>(events))});
}

void Server::NoteActivity() {
  if (!options_.release_memory_after) return;
  last_activity_ = Clock::now();
  if (!release_armed_) ArmMemoryRelease(*options_.release_memory_after);
}

// Waits until the server has been quiet for the configured time since the last activity, then
// gives the allocator's free memory back; the next activity arms it again.
void Server::ArmMemoryRelease(Duration after) {
  release_armed_ = true;
  core_->release_timer.expires_after(after);
  core_->release_timer.async_wait([this](ErrorCode ec) {
    release_armed_ = false;
    if (ec || shutting_down_) return;
    const Duration quiet = Clock::now() - last_activity_;
    if (quiet < *options_.release_memory_after) return ArmMemoryRelease(*options_.release_memory_after - quiet);
    ::malloc_trim(0);
    memory_releases_.fetch_add(1, std::memory_order_relaxed);
  });
}

void Server::OnClosed(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  NoteActivity();
  std::shared_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (connection->phase_ == Phase::kHead) reading_heads_.fetch_sub(1, std::memory_order_relaxed);
  policy_.Remove(id);
  std::lock_guard lock(mu_);
  --open_;
  cv_.notify_all();
}

Error Server::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return started_ && !accepting_; });
  return accept_error_;
}

Error Server::Shutdown(Duration deadline) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  shutting_down_ = true;
  std::unique_lock lock(mu_);
  // Another caller is shutting down: its result stands.
  if (shutdown_running_) {
    cv_.wait(lock, [this] { return stopped_; });
    return {};
  }
  if (stopped_ || !io_thread_.joinable()) {
    if (!stopped_) {
      ErrorCode ignored;
      core_->acceptor.close(ignored);  // never started: nothing runs on the server's thread
    }
    stopped_ = true;
    started_ = true;  // Wait() returns once nothing accepts
    accepting_ = false;
    cv_.notify_all();
    if (!unix_path_.empty()) {
      ::unlink(unix_path_.c_str());
      unix_path_.clear();
    }
    return {};
  }
  asio::post(core_->context, [this] {
    ErrorCode ignored;
    core_->acceptor.close(ignored);
    core_->retry_timer.cancel();
    core_->release_timer.cancel();
    {
      std::lock_guard inner(mu_);
      accepting_ = false;
      cv_.notify_all();
    }
    // Closing removes a connection from the map: walk a copy.
    std::vector<std::shared_ptr<Connection>> all;
    for (auto& [id, c] : connections_) all.push_back(c);
    for (auto& c : all) c->RequestStop();
  });
  shutdown_running_ = true;
  bool all_done = cv_.wait_until(lock, until, [this] { return !accepting_ && open_ == 0; });
  Error result;
  if (!all_done) {
    result = Error("server shutdown: deadline exceeded with " + std::to_string(open_) + " connection(s) active");
    asio::post(core_->context, [this] {
      std::vector<std::shared_ptr<Connection>> all;
      for (auto& [id, c] : connections_) all.push_back(c);
      for (auto& c : all) c->ForceClose();
    });
  }
  // Runs after what was posted before it.
  asio::post(core_->context, [this] { core_->context.stop(); });
  std::thread io = std::move(io_thread_);
  shutdown_running_ = true;
  lock.unlock();
  io.join();
  lock.lock();
  shutdown_running_ = false;
  stopped_ = true;
  accepting_ = false;
  cv_.notify_all();
  if (!unix_path_.empty()) {
    ::unlink(unix_path_.c_str());
    unix_path_.clear();
  }
  return result;
}

size_t Server::open_connections() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t Server::reading_heads() const { return reading_heads_.load(std::memory_order_relaxed); }

size_t Server::handler_threads() const { return core_->pool.threads(); }

}  // namespace plovet::net
