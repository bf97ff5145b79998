#include "net/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "net/asio.h"

namespace plovet::net {

namespace {

using Protocol = asio::generic::stream_protocol;
using ErrorCode = boost::system::error_code;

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

}  // namespace

struct Server::Listener {
  asio::io_context context;
  asio::basic_socket_acceptor<Protocol> acceptor{context};
  asio::steady_timer retry_timer{context};
};

// One accepted connection: reads requests, calls the handler and writes answers, in its own
// thread, on its own io_context. Other threads only post notices to that context.
class Server::Connection {
 public:
  Connection(const Server& server) : server_(server), socket_(context_), timer_(context_) {}

  asio::io_context& context() { return context_; }
  Protocol::socket& socket() { return socket_; }
  Protocol::endpoint& peer_endpoint() { return peer_endpoint_; }

  // Shutdown notice: close now when waiting for a next request, else after the current answer.
  void RequestStop() {
    asio::post(context_, [this] {
      stop_requested_ = true;
      if (idle_) CloseSocket();
    });
  }
  // Deadline passed: end whatever is in progress. The handler may be running in the
  // connection's thread, so the socket is shut down directly (the descriptor stays valid until
  // that thread closes it); the connection then fails its next read or write.
  void ForceClose() {
    std::lock_guard lock(fd_mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  void Run() {
    {
      std::lock_guard lock(fd_mu_);
      fd_ = socket_.native_handle();
    }
    peer_ = EndpointText(peer_endpoint_);
    while (ServeOne()) {
    }
    ErrorCode ignored;
    socket_.shutdown(Protocol::socket::shutdown_send, ignored);
    if (body_left_unread_) DrainBeforeClose();
    CloseSocket();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void CloseSocket() {
    std::lock_guard lock(fd_mu_);
    fd_ = -1;
    ErrorCode ignored;
    socket_.close(ignored);
  }

  // Runs one asynchronous operation on this connection's context until it completes, closing
  // the socket when `deadline` passes first.
  template <class Start>
  ErrorCode RunOp(Start start, std::optional<Clock::time_point> deadline) {
    ErrorCode result = asio::error::would_block;
    timed_out_ = false;
    if (deadline) {
      timer_.expires_at(*deadline);
      timer_.async_wait([this](ErrorCode ec) {
        if (!ec) {
          timed_out_ = true;
          CloseSocket();
        }
      });
    }
    start([this, &result](ErrorCode ec, std::size_t = 0) {
      result = ec;
      timer_.cancel();
    });
    context_.restart();
    context_.run();
    return result;
  }

  // Closing a socket with unread input makes the kernel reset the connection, and the reset can
  // destroy the answer just written before the peer has read it. After a refused body, what the
  // peer still sends is read and dropped, for a short while, until it closes its side.
  void DrainBeforeClose() {
    constexpr auto kLinger = std::chrono::milliseconds(500);
    const auto deadline = Clock::now() + kLinger;
    std::array<char, 16 * 1024> scratch;
    while (socket_.is_open()) {
      ErrorCode ec = RunOp([&](auto handler) { socket_.async_read_some(asio::buffer(scratch), handler); }, deadline);
      if (ec) return;
    }
  }

  Error BodyTooLarge() const {
    return Error("http: request body too large (limit " + std::to_string(server_.options_.max_body_bytes) + " bytes)");
  }

  bool ShouldStop() const { return stop_requested_ || server_.shutting_down_.load(); }

  // Waits for the first byte of a next request; false when the connection should end.
  bool AwaitRequest() {
    if (buffer_.size() > 0) return true;
    idle_ = true;
    if (ShouldStop()) return false;
    std::optional<Clock::time_point> deadline;
    if (server_.options_.idle_timeout) {
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*server_.options_.idle_timeout);
    }
    // Notices posted before this point run inside RunOp and see `idle_` set.
    ErrorCode ec = RunOp([this](auto handler) { socket_.async_wait(Protocol::socket::wait_read, handler); }, deadline);
    idle_ = false;
    return !ec && socket_.is_open();
  }

  // Serves one request; false when the connection should end.
  bool ServeOne() {
    if (!AwaitRequest()) return false;
    const ServerOptions& options = server_.options_;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
    parser.body_limit(options.max_body_bytes);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.read_timeout);

    ErrorCode ec = RunOp([&](auto handler) { http::async_read_header(socket_, buffer_, parser, handler); }, deadline);
    Error body_error;
    if (ec == http::error::body_limit) {
      // A declared length over the bound is refused before any of the body is read.
      body_error = BodyTooLarge();
      body_left_unread_ = true;
      ec = {};
    }
    if (ec) {
      if (timed_out_ || ec == http::error::end_of_stream || !socket_.is_open()) return false;
      if (ec == http::error::header_limit) {
        WriteBare(431, "431 Request Header Fields Too Large");
      } else if (ec != asio::error::eof && ec != asio::error::connection_reset &&
                 ec != http::error::partial_message) {
        WriteBare(400, "400 Bad Request");
      }
      return false;
    }

    if (!body_error && !parser.is_done()) {
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        RunOp([&](auto handler) { http::async_write(socket_, cont, handler); }, deadline);
      }
      ec = RunOp([&](auto handler) { http::async_read(socket_, buffer_, parser, handler); }, deadline);
      if (ec) {
        if (timed_out_) return false;
        if (ec == http::error::body_limit) {
          body_error = BodyTooLarge();
          body_left_unread_ = true;
        } else {
          body_error = Error("reading request body: " + ec.message());
        }
      }
    }

    auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    size_t q = request.target.find('?');
    request.path = PathUnescape(std::string_view(request.target).substr(0, q));
    if (q != std::string::npos) request.raw_query = request.target.substr(q + 1);
    request.query = ParseQuery(request.raw_query);
    for (const auto& field : message) {
      AddHeader(request.headers, std::string(field.name_string()), std::string(field.value()));
    }
    if (body_error) {
      request.body_error = body_error;
    } else {
      request.body = std::move(message.body());
    }
    request.peer = peer_;

    Response response;
    try {
      response = server_.handler_(request);
    } catch (const std::exception& e) {
      if (server_.logger_) server_.logger_->Error("HTTP handler failed", {log::Str("error", e.what())});
      response = Response::Text(500, "internal server error");
    }
    if (response.drop || !socket_.is_open()) return false;

    bool keep_alive = message.keep_alive() && !response.close && !body_error && !ShouldStop();
    bool head = message.method() == http::verb::head;
    return WriteResponse(response, message.version(), keep_alive, head) && keep_alive;
  }

  // An answer to HEAD carries the length of the body it leaves out.
  bool WriteResponse(const Response& response, unsigned version, bool keep_alive, bool head = false) {
    int status = response.status;
    if (status < 100 || status > 999) status = 500;
    http::response<http::string_body> out;
    out.version(version == 10 ? 10 : 11);
    out.result(static_cast<unsigned>(status));
    for (const auto& [name, values] : response.headers) {
      for (const auto& value : values) out.insert(name, value);
    }
    out.keep_alive(keep_alive);
    if (StatusHasNoBody(status)) {
      out.prepare_payload();
    } else if (head) {
      out.content_length(response.body.size());
    } else {
      out.body() = response.body;
      out.prepare_payload();
    }
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(server_.options_.write_timeout);
    ErrorCode ec = RunOp([&](auto handler) { http::async_write(socket_, out, handler); }, deadline);
    return !ec;
  }

  void WriteBare(int status, std::string text) {
    Response r = Response::Text(status, std::move(text));
    WriteResponse(r, 11, false);
  }

  const Server& server_;
  asio::io_context context_;
  Protocol::socket socket_;
  Protocol::endpoint peer_endpoint_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::string peer_;
  std::mutex fd_mu_;
  int fd_ = -1;  // the socket's descriptor while open, for ForceClose
  bool idle_ = false;
  bool stop_requested_ = false;
  bool timed_out_ = false;
  // A request body was refused part way: input may wait unread when the connection ends.
  bool body_left_unread_ = false;
};

Server::Server(Handler handler, ServerOptions options, std::shared_ptr<const log::Logger> logger)
    : handler_(std::move(handler)), options_(options), logger_(std::move(logger)) {}

Server::~Server() {
  Shutdown(Duration::zero());
  std::vector<Entry> left;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : connections_) left.push_back(std::move(entry));
    connections_.clear();
    finished_.clear();
  }
  for (auto& entry : left) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

Error Server::Listen(int family, int protocol, const void* address, size_t address_size, std::string text) {
  std::lock_guard lock(mu_);
  if (listener_) return Error("server is already listening");
  auto listener = std::make_unique<Listener>();
  Protocol::endpoint endpoint(address, address_size, protocol);
  ErrorCode ec;
  listener->acceptor.open(Protocol(family, protocol), ec);
  if (!ec && family != AF_UNIX) listener->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener->acceptor.bind(endpoint, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("listen " + text + ": " + ec.message());
  if (family != AF_UNIX) {
    auto local = listener->acceptor.local_endpoint(ec);
    if (ec) return Error("listen " + text + ": " + ec.message());
    port_ = EndpointPort(local);
    address_ = EndpointText(local);
  } else {
    address_ = text;
  }
  listener_ = std::move(listener);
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
  if (!listener_) return Error("server is not listening");
  if (started_) return Error("server already started");
  if (shutting_down_) return Error("server is shut down");
  started_ = true;
  accepting_ = true;
  AcceptNext();
  accept_thread_ = std::thread([this] {
    listener_->context.run();
    std::lock_guard lock(mu_);
    accepting_ = false;
    cv_.notify_all();
  });
  return {};
}

// Runs on the accept thread (or under mu_ in Start before it exists).
void Server::AcceptNext() {
  auto connection = std::make_shared<Connection>(*this);
  listener_->acceptor.async_accept(
      connection->context(), connection->peer_endpoint(),
      [this, connection](ErrorCode ec, Protocol::socket socket) {
        if (ec) {
          if (ec == asio::error::operation_aborted || shutting_down_) return;
          if (logger_) logger_->Warn("HTTP accept failed", {log::Str("error", ec.message())});
          listener_->retry_timer.expires_after(std::chrono::milliseconds(20));
          listener_->retry_timer.async_wait([this](ErrorCode timer_ec) {
            if (!timer_ec && !shutting_down_) AcceptNext();
          });
          return;
        }
        if (shutting_down_) return;
        connection->socket() = std::move(socket);
        Reap();
        {
          std::lock_guard lock(mu_);
          uint64_t id = next_id_++;
          Entry& entry = connections_[id];
          entry.connection = connection;
          entry.thread = std::thread([this, connection, id] {
            connection->Run();
            OnConnectionDone(id);
          });
        }
        AcceptNext();
      });
}

void Server::OnConnectionDone(uint64_t id) {
  std::lock_guard lock(mu_);
  finished_.push_back(id);
  cv_.notify_all();
}

void Server::Reap() {
  std::vector<Entry> done;
  {
    std::lock_guard lock(mu_);
    for (uint64_t id : finished_) {
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      done.push_back(std::move(it->second));
      connections_.erase(it);
    }
    finished_.clear();
  }
  for (auto& entry : done) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

Error Server::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return started_ && !accepting_; });
  return accept_error_;
}

Error Server::Shutdown(Duration deadline) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline);
  shutting_down_ = true;
  {
    std::lock_guard lock(mu_);
    if (listener_) {
      asio::post(listener_->context, [this] {
        ErrorCode ignored;
        listener_->acceptor.close(ignored);
        listener_->retry_timer.cancel();
      });
    }
  }
  // Join outside mu_: the accept thread takes mu_ as it ends.
  std::unique_lock lock(mu_);
  if (accept_thread_.joinable()) {
    std::thread accept = std::move(accept_thread_);
    lock.unlock();
    accept.join();
    lock.lock();
  }
  if (!started_) {
    started_ = true;  // Wait() returns once nothing accepts
    cv_.notify_all();
  }
  for (auto& [id, entry] : connections_) entry.connection->RequestStop();
  bool all_done = cv_.wait_until(lock, until, [this] { return finished_.size() >= connections_.size(); });
  Error result;
  if (!all_done) {
    size_t active = connections_.size() - finished_.size();
    for (auto& [id, entry] : connections_) entry.connection->ForceClose();
    result = Error("server shutdown: deadline exceeded with " + std::to_string(active) + " connection(s) active");
  }
  if (!unix_path_.empty()) {
    ::unlink(unix_path_.c_str());
    unix_path_.clear();
  }
  lock.unlock();
  Reap();
  return result;
}

}  // namespace plovet::net
