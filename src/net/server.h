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

#include "base/clock.h"
#include "base/error.h"
#include "log/logger.h"
#include "net/message.h"
#include "net/peer_identity.h"
#include "net/request_admission.h"
#include "log/record_throttle.h"
#include "net/connection_policy.h"

namespace plovet::net {

struct ServerOptions {
  // From the first byte of a request to the last of its body: a slower request is dropped.
  Duration read_timeout = std::chrono::seconds(5);
  // For writing one answer.
  Duration write_timeout = std::chrono::seconds(60);
  // How long a keep-alive connection may wait for its next request; none means for ever.
  std::optional<Duration> idle_timeout;
  // A larger body is not read: the handler gets the request with `body_error` set.
  size_t max_body_bytes = 10u << 20;
  // A larger request head, or a header name or value larger than `max_field_bytes`, is answered
  // 431 without calling the handler, and the connection is closed.
  size_t max_header_bytes = 1u << 20;
  size_t max_field_bytes = 64u * 1024 - 1;
  // Open connections at most, and the fraction of them (1 / `share_divisor`) that the peers of one
  // user other than root, all peers of other hosts, or all unidentified peers may hold. A
  // connection beyond either bound takes the place of one that gives way (see ConnectionPolicy),
  // or is closed at once when none can.
  size_t max_connections = 512;
  size_t share_divisor = 4;
  // Request bodies held at once across all connections; such a sender may hold its fraction of it.
  // A body that finds no room is answered 503 and its connection closed.
  size_t max_body_bytes_in_flight = 64u << 20;
  // How long a request read whole may wait for a handler thread before it is answered 503.
  Duration handler_wait_timeout = std::chrono::seconds(10);
  // An answer must be taken at this rate after a grace period (and within `write_timeout`).
  Duration answer_grace = std::chrono::seconds(2);
  size_t answer_min_bytes_per_second = 16 * 1024;
  // Handlers running at once at most, each on a thread of its own; further requests wait.
  size_t max_handlers = 64;
  // A handler thread without work ends after this long.
  Duration handler_linger = std::chrono::seconds(10);
  // After accepting failed (for want of descriptors or memory, or for another passing reason), the
  // pause before the next try; it doubles while the failures go on, up to `accept_backoff_limit`.
  Duration accept_backoff = std::chrono::milliseconds(100);
  Duration accept_backoff_limit = std::chrono::seconds(2);
  // After traffic, once no connection has ended and no answer has been made for this long, the
  // memory that the allocator keeps free (bodies and buffers of a burst of requests, spread over
  // its heaps) is given back to the system. None: it is kept for reuse.
  std::optional<Duration> release_memory_after;
  // Finds who is at the other end of each accepted connection, once, at accept; every request of
  // the connection carries the answer. None: requests carry an unknown identity.
  std::shared_ptr<const PeerIdentifier> peer_identifier;
  // Decides at each request head whether its body is read; none: every body is read.
  std::shared_ptr<const RequestAdmission> admission;
  // Times the records of failed writes (one per kind and minute); the system clock when null.
  std::shared_ptr<const Clock> clock;
};

// Server is an HTTP/1.1 server on a unix socket or on TCP. Connections are served
// asynchronously by one thread of the server; a connection waiting for its next request
// (keep-alive) or still sending one costs no thread. Each request's handler runs on a bounded
// pool of threads, so a handler may block (for example waiting for another loop) without
// holding up other connections. Running out of descriptors or threads refuses or closes
// connections; the server goes on.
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
  // Blocks until the server stops accepting: after Shutdown (no error) or when the listening
  // socket broke (the accept error).
  Error Wait();
  // Stops accepting, closes idle connections and waits for requests in progress to finish, at
  // most `deadline`; then closes what is left and reports that not everything finished. A
  // handler still running then keeps its thread until it returns (its answer is lost).
  Error Shutdown(Duration deadline);

  // Open connections and handler threads now (for tests and figures).
  size_t open_connections() const;
  size_t handler_threads() const;
  // Connections whose request head is still arriving (for tests and figures).
  size_t reading_heads() const;
  // How often free memory was given back after traffic (for tests and figures).
  size_t memory_releases() const { return memory_releases_.load(std::memory_order_relaxed); }

 private:
  class Connection;
  struct Core;

  Error Listen(int family, int protocol, const void* address, size_t address_size, std::string text);
  // The rest run on the server's thread.
  void AcceptNext();
  // `error_number` is the errno of the failure, -1 when it has none.
  void OnAcceptFailed(int error_number, const std::string& error);
  void ReportAcceptRecovered();
  void Admit(std::shared_ptr<Connection> connection);
  // A client waits to be accepted.
  bool ClientWaiting();
  bool CloseLongestIdle();
  SlotHolder HolderOf(const PeerIdentity& identity) const;
  // Logs `msg` with its cause, at most once per cause and minute, with the number of events since.
  void NoteThrottled(const std::string& msg, const std::string& cause, const std::string& peer,
                     log::Level level = log::Level::Warn);
  void OnClosed(uint64_t id);
  void NoteActivity();
  void ArmMemoryRelease(Duration after);
  void LogOnce(bool& flag, const std::string& msg, const std::string& error) const;

  Handler handler_;
  ServerOptions options_;
  std::shared_ptr<const log::Logger> logger_;
  std::unique_ptr<Core> core_;
  std::string unix_path_;
  int port_ = 0;
  std::string address_;

  std::atomic<bool> shutting_down_{false};
  std::atomic<size_t> reading_heads_{0};
  std::atomic<size_t> memory_releases_{0};
  std::thread io_thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool listening_ = false;
  bool started_ = false;
  bool accepting_ = false;
  bool stopped_ = false;
  bool shutdown_running_ = false;
  Error accept_error_;
  size_t open_ = 0;

  // Only on the server's thread.
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Connection>> connections_;
  ConnectionPolicy policy_;
  log::RecordThrottle throttle_;
  std::chrono::steady_clock::time_point last_activity_;
  bool release_armed_ = false;
  // The kinds of accept failure (by errno) since accepting last worked: the text and how often.
  struct AcceptFailure {
    std::string error;
    uint64_t count = 0;
  };
  std::map<int, AcceptFailure> accept_failures_;
  int consecutive_accept_failures_ = 0;
  bool handlers_failing_ = false;
};

}  // namespace plovet::net
