#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http_headers.h"

namespace plovet::gateways {

// The outcome of one request through a transport: every HTTP status comes back with its body;
// `error` is set only for a transport failure (with status -1 or 424) or a routing failure of
// the agent core (with the status it answered).
struct Response {
  int status = 0;
  std::string body;
  Error error;
  // The reply's Retry-After header as answered (empty when it had none).
  std::string retryAfter{};
};

// Transport sends one request to a service behind the agent core. `json_body` is the encoded
// JSON request body, or nothing for a request without body.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Response DoRequest(const std::string& method, const std::string& path,
                             const std::optional<std::string>& json_body, const HeaderMap& headers) = 0;
  virtual Error RefreshToken() = 0;
};

// RetryableTransport adds attempts under the retry rules, and derived transports that retry
// other extra status codes.
class RetryableTransport : public Transport {
 public:
  virtual Response DoRetryableRequest(const std::string& method, const std::string& path,
                                      const std::optional<std::string>& json_body, const HeaderMap& headers) = 0;
  virtual std::shared_ptr<RetryableTransport> WithRetryableCodes(std::vector<int> codes) const = 0;
};

}  // namespace plovet::gateways
