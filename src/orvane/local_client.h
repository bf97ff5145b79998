#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "orvane/http_client.h"
#include "orvane/stream_socket.h"

namespace plovet::ipc {

// The agent core's unix socket.
inline constexpr const char* kOrvaneSocketPath = "/opt/quarlex/var/run/orvane/orvane.sock";

// A reply larger than the client's bound.
const Error& ErrReplyTooLarge();
// The exchange did not complete within the client's time limit.
const Error& ErrTimeLimit();

struct LocalClientOptions {
  // Every connection goes to this unix socket whatever host the URL names; empty means the
  // URL's own host and port over TCP.
  std::string socket_path = kOrvaneSocketPath;
  // Limit for one whole exchange (connect, send, receive); none means no limit.
  std::optional<Duration> timeout;
  // A reply body larger than this fails the exchange with ErrReplyTooLarge.
  size_t max_reply_bytes = 64u << 20;
};

// LocalClient carries plain HTTP/1.1 exchanges over the agent core's unix socket (or over TCP to
// the URL's host). Connections are kept open and reused: each exchange borrows an idle connection
// to its peer from a small pool and gives it back when the reply leaves it reusable. A request that
// a kept connection loses before any reply goes once more on a new connection only when the peer
// cannot have read it (the send failed, or the connection was reset) or it is a GET or HEAD; any
// other loss is the caller's transport failure, so nothing is delivered twice by the client. No
// proxy is ever used. Safe for concurrent use from any thread; each exchange runs on its caller's
// thread.
class LocalClient final : public HttpClient {
 public:
  explicit LocalClient(LocalClientOptions options = {});
  ~LocalClient() override;
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  Result<HttpResponse> Do(const HttpRequest& request) override;

  const LocalClientOptions& options() const { return options_; }

 private:
  // An open connection waiting for its next exchange, and the peer it goes to.
  struct IdleConnection {
    std::string peer;
    StreamSocket socket;
  };

  // The most recently returned open connection to `peer`, or a closed socket.
  StreamSocket Borrow(const std::string& peer);
  void Return(const std::string& peer, StreamSocket socket);

  LocalClientOptions options_;
  std::mutex mu_;
  std::vector<IdleConnection> idle_;
};

}  // namespace plovet::ipc
