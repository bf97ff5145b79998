#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "orvane/http_client.h"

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

// LocalClient carries HTTP exchanges over the agent core's unix socket with libcurl. Connections
// are kept open and reused: each exchange borrows an idle curl handle (with its open connection)
// from a small pool. No proxy is ever used. Safe for concurrent use from any thread.
class LocalClient final : public HttpClient {
 public:
  explicit LocalClient(LocalClientOptions options = {});
  ~LocalClient() override;
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  Result<HttpResponse> Do(const HttpRequest& request) override;

  const LocalClientOptions& options() const { return options_; }

 private:
  void* Borrow();
  void Return(void* handle);

  LocalClientOptions options_;
  std::mutex mu_;
  std::vector<void*> idle_;  // CURL* handles, each with its open connections
};

}  // namespace plovet::ipc
