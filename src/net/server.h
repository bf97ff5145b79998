#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "log/logger.h"
#include "net/message.h"

namespace plovet::net {

struct ServerOptions {
  // From the first byte of a request to its last: a slower request is dropped.
  Duration read_timeout = std::chrono::seconds(5);
  // For writing one answer.
  Duration write_timeout = std::chrono::seconds(60);
  // How long a keep-alive connection may wait for its next request; none means for ever.
  std::optional<Duration> idle_timeout;
  // A larger body is not read: the handler gets the request with `body_error` set.
  size_t max_body_bytes = 10u << 20;
  // A larger request head is answered 431 without calling the handler.
  size_t max_header_bytes = 1u << 20;
};

// Server is an HTTP/1.1 server on a unix socket or on TCP. Each connection runs in a thread of
// its own, so a handler may block (for example waiting for another loop) without holding up
// other connections; connections stay open between requests (keep-alive).
// Listen*, Start, Wait and Shutdown may be called from any thread; Wait and Shutdown
// from several at once.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {}, std::shared_ptr<const log::Logger> logger = nullptr);
  // Shuts down at once if still serving and waits until every handler has returned.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on a unix stream socket; a stale socket file left at the path is replaced.
  Error ListenUnix(const std::string& path);
  // Listens on TCP; port 0 lets the system choose (see port()).
  Error ListenTcp(const std::string& host, int port);

  // The TCP port listened on (the chosen one when 0 was asked); 0 for a unix socket.
  int port() const { return port_; }
  // "ip:port" for TCP, the path for a unix socket.
  std::string address() const { return address_; }

  // Starts accepting connections on a thread of the server. Listen first.
  Error Start();
  // Blocks until the server stops accepting: after Shutdown (no error) or when accepting failed.
  Error Wait();
  // Stops accepting, closes idle connections and waits for requests in progress to finish, at
  // most `deadline`; then closes what is left and reports that not everything finished. A
  // handler still running then keeps its thread until it returns (its answer is lost).
  Error Shutdown(Duration deadline);

 private:
  class Connection;
  struct Listener;
  struct Entry {
    std::shared_ptr<Connection> connection;
    std::thread thread;
  };

  Error Listen(int family, int protocol, const void* address, size_t address_size, std::string text);
  void AcceptNext();
  void OnAccepted(uint64_t id);
  void OnConnectionDone(uint64_t id);
  void Reap();

  Handler handler_;
  ServerOptions options_;
  std::shared_ptr<const log::Logger> logger_;
  std::unique_ptr<Listener> listener_;
  std::string unix_path_;
  int port_ = 0;
  std::string address_;

  std::atomic<bool> shutting_down_{false};
  std::thread accept_thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool accepting_ = false;
  Error accept_error_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> connections_;
  std::vector<uint64_t> finished_;
};

}  // namespace plovet::net
