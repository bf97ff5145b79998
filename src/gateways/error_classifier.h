#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "gateways/transport.h"
#include "log/logger.h"

namespace plovet::gateways {

enum class RetryAction { Succeed, Fail, Retry };

// ErrClassifier decides, from the outcome of one attempt, whether the retry runner stops with
// success, stops with failure, or tries again. Statuses 409, 429 and 500 are always retried, and
// 401 after renewing the token through `transport`; `retryableCodes` adds further statuses.
// Holds no per-call state: safe to use from several threads at once.
class ErrClassifier {
 public:
  ErrClassifier(std::shared_ptr<Transport> transport, std::vector<int> retryableCodes,
                std::shared_ptr<const log::Logger> logger);

  RetryAction Classify(const Error& outcome) const;

  const std::vector<int>& retryableCodes() const { return retryableCodes_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::vector<int> retryableCodes_;
  std::shared_ptr<const log::Logger> logger_;
};

}  // namespace plovet::gateways
