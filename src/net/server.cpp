#include "net/server.h"

#include <arpa/inet.h>
#include <malloc.h>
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

// One accepted connection: waits for a request, reads it, hands it to the handler pool and
// writes the answer, all as asynchronous steps on the server's thread; only the handler runs
// elsewhere. Every member is used on the server's thread alone.
class Server::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, Protocol::socket socket, Protocol::endpoint peer, PeerIdentity identity, uint64_t id)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.core_->context),
        id_(id),
        identity_(std::move(identity)) {
    peer_ = EndpointText(peer);
  }

  uint64_t id() const { return id_; }
  bool idle() const { return idle_; }
  std::list<Connection*>::iterator idle_position;
  std::list<Connection*>::iterator head_position;

  void Start() { AwaitRequest(); }

  // Shutdown notice: close now when waiting for a next request, else after the current answer.
  void RequestStop() {
    stop_requested_ = true;
    if (idle_) Close();
  }

  // Ends whatever is in progress; a running handler's answer is dropped.
  void ForceClose() { Close(); }

 private:
  bool ShouldStop() const { return stop_requested_ || server_.shutting_down_.load(); }
  const ServerOptions& options() const { return server_.options_; }

  // The timer closes the socket when `deadline` passes first: the operation in progress then
  // fails and sees `timed_out_`.
  void ArmTimer(std::optional<Clock::time_point> deadline) {
    ++timer_generation_;
    timed_out_ = false;
    if (!deadline) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(*deadline);
    timer_.async_wait([self = shared_from_this(), generation = timer_generation_](ErrorCode ec) {
      if (ec || generation != self->timer_generation_) return;
      self->timed_out_ = true;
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
    std::optional<Clock::time_point> deadline;
    if (options().idle_timeout) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*options().idle_timeout);
    ArmTimer(deadline);
    server_.MarkIdle(*this, true);
    socket_.async_wait(Protocol::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
      if (self->closed_) return;
      self->server_.MarkIdle(*self, false);
      if (ec || !self->socket_.is_open()) return self->Close();
      self->ReadHead();
    });
  }

  void ReadHead() {
    server_.MarkReadingHead(*this, true);
    parser_ = std::make_unique<RequestParser>(
        RequestLimits{options().max_header_bytes, options().max_field_bytes, options().max_body_bytes});
    read_deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(options().read_timeout);
    ArmTimer(read_deadline_);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      self->OnHead(ec);
    });
  }

  void OnHead(ErrorCode ec) {
    if (closed_) return;
    server_.MarkReadingHead(*this, false);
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
    if (body_error_ || parser_->is_done()) return Dispatch();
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
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) {
        if (self->timed_out_) return self->Close();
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

  // Hands the request to the handler pool; the answer comes back to this thread.
  void Dispatch() {
    DisarmTimer();
    auto request = std::make_shared<Request>();
    request->method = parser_->method_text();
    request->target = parser_->target();
    size_t q = request->target.find('?');
    request->path = PathUnescape(std::string_view(request->target).substr(0, q));
    if (q != std::string::npos) request->raw_query = request->target.substr(q + 1);
    request->query = ParseQuery(request->raw_query);
    request->headers = parser_->headers();
    if (body_error_) {
      request->body_error = body_error_;
    } else {
      request->body = std::move(parser_->body());
    }
    request->peer = peer_;
    request->identity = identity_;
    version_ = parser_->version();
    head_ = parser_->method() == http::verb::head;
    keep_alive_ = parser_->keep_alive();
    parser_.reset();
    // A large buffer is not kept while the handler runs.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();

    handling_ = true;
    asio::io_context& context = server_.core_->context;
    bool queued = server_.core_->pool.Submit([self = shared_from_this(), request, &context]() mutable {
      Response response;
      try {
        response = self->server_.handler_(*request);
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
      request.reset();  // the body is given back before the answer is written
      asio::post(context, [self, response = std::move(response)]() mutable { self->OnHandled(std::move(response)); });
    });
    if (!queued) {
      server_.LogOnce(server_.handlers_failing_, "HTTP handler not started", "no thread for the handler");
      handling_ = false;
      return WriteBare(503, "503 Service Unavailable");
    }
    server_.handlers_failing_ = false;
  }

  void OnHandled(Response response) {
    handling_ = false;
    server_.NoteActivity();
    if (closed_) return server_.OnClosed(id_);
    if (response.drop || !socket_.is_open()) return Close();
    bool keep_alive = keep_alive_ && !response.close && !body_error_ && !ShouldStop();
    Write(response, version_, keep_alive, head_);
  }

  void Write(const Response& response, unsigned version, bool keep_alive, bool head) {
    pending_ = Serialize(response, version, keep_alive, head);
    ArmTimer(Clock::now() + std::chrono::duration_cast<Clock::duration>(options().write_timeout));
    asio::async_write(socket_, asio::buffer(pending_), [self = shared_from_this(), keep_alive](ErrorCode ec, size_t) {
      self->OnWritten(ec, keep_alive);
    });
  }

  void WriteBare(int status, std::string text) { Write(Response::Text(status, std::move(text)), 11, false, false); }

  void OnWritten(ErrorCode ec, bool keep_alive) {
    std::string().swap(pending_);
    if (closed_) return;
    DisarmTimer();
    if (ec) {
      if (server_.logger_) {
        std::string error = timed_out_ ? "write time limit exceeded" : ec.message();
        server_.logger_->Error("Failed to write response", {log::Str("error", error), log::Str("peer", peer_)});
      }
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
  // peer still sends is read and dropped, for a short while, until it closes its side.
  void Drain() {
    constexpr auto kLinger = std::chrono::milliseconds(500);
    ArmTimer(Clock::now() + kLinger);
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

  void Close() {
    if (closed_) return;
    closed_ = true;
    DisarmTimer();
    ErrorCode ignored;
    socket_.close(ignored);
    if (handling_) return;  // the handler's answer comes back and finds the connection closed
    server_.OnClosed(id_);
  }

  Server& server_;
  Protocol::socket socket_;
  asio::steady_timer timer_;
  const uint64_t id_;
  const PeerIdentity identity_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<RequestParser> parser_;
  std::string pending_;  // the bytes being written
  std::unique_ptr<std::array<char, 16 * 1024>> scratch_;
  Clock::time_point read_deadline_;
  uint64_t timer_generation_ = 0;
  Error body_error_;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
  bool idle_ = false;
  bool reading_head_ = false;
  // When it became idle, or its request head began to arrive.
  Clock::time_point waiting_since_;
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
      core_(std::make_unique<Core>(options_)) {}

Server::~Server() {
  Shutdown(Duration::zero());
  // Handlers still running return now; their answers go nowhere.
  core_->pool.Stop();
  connections_.clear();
  idle_.clear();
  heads_.clear();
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
    if (connections_.size() >= options_.max_connections && !CloseLongestWaiting()) {
      // Every connection is busy with a request: this one is turned away.
      LogOnce(refusing_, "HTTP connection refused", "too many connections (limit " +
                                                        std::to_string(options_.max_connections) + ")");
      ErrorCode ignored;
      socket.close(ignored);
    } else {
      refusing_ = false;
      if (connections_.size() < options_.max_connections) evicting_heads_ = false;
      uint64_t id = next_id_++;
      PeerIdentity identity = options_.peer_identifier ? options_.peer_identifier->Identify(socket.native_handle())
                                                       : PeerIdentity::Unknown("peers are not identified");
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
  if (IsExhaustion(error_number)) CloseLongestIdle();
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

bool Server::CloseLongestIdle() {
  if (idle_.empty()) return false;
  Connection* oldest = idle_.front();
  oldest->Close();  // leaves the idle list through OnClosed
  return true;
}

// Of the connection idle the longest and the one whose request head has been arriving the
// longest, closes the one that has waited longer: a connection just accepted (idle until its
// first byte is read) never gives way to clients that trickle their heads.
bool Server::CloseLongestWaiting() {
  if (heads_.empty()) return CloseLongestIdle();
  if (!idle_.empty() && idle_.front()->waiting_since_ <= heads_.front()->waiting_since_) return CloseLongestIdle();
  LogOnce(evicting_heads_, "HTTP connection closed",
          "too many connections (limit " + std::to_string(options_.max_connections) +
              "): the request head arriving the longest gave way to a new connection");
  heads_.front()->Close();  // leaves the list through OnClosed
  return true;
}

void Server::MarkReadingHead(Connection& connection, bool reading) {
  Enlist(heads_, connection, connection.reading_head_, connection.head_position, reading);
  reading_heads_.store(heads_.size(), std::memory_order_relaxed);
}

void Server::MarkIdle(Connection& connection, bool idle) {
  Enlist(idle_, connection, connection.idle_, connection.idle_position, idle);
}

void Server::Enlist(std::list<Connection*>& list, Connection& connection, bool& listed,
                    std::list<Connection*>::iterator& position, bool in) {
  if (listed == in) return;
  listed = in;
  if (in) {
    connection.waiting_since_ = Clock::now();
    position = list.insert(list.end(), &connection);
  } else {
    list.erase(position);
  }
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
  MarkIdle(*connection, false);
  MarkReadingHead(*connection, false);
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
