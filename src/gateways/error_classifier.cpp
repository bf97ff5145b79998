/*
 * Decides after an attempt whether to stop or try again: no error means success, an error without
 * a RetrierErr is final, and otherwise the status decides. Classify is more than a lookup, as a
 * 401 also renews the token through the transport before the next attempt.
 */
#include "gateways/error_classifier.h"

#include <algorithm>

#include "gateways/retrier_err.h"

namespace plovet::gateways {

ErrClassifier::ErrClassifier(std::shared_ptr<Transport> transport, std::vector<int> retryableCodes,
                             std::shared_ptr<const log::Logger> logger)
    : transport_(std::move(transport)), retryableCodes_(std::move(retryableCodes)), logger_(std::move(logger)) {}

RetryAction ErrClassifier::Classify(const Error& outcome) const {
  if (!outcome) return RetryAction::Succeed;
  const RetrierErr* attempt = outcome.As<RetrierErr>();
  if (attempt == nullptr) return RetryAction::Fail;

  switch (attempt->Status) {
    case 200:
      return RetryAction::Succeed;
    case 401: {
      // The token may have expired; retry even when the renewal fails, the next 401 renews again.
      logger_->Info("Authorization failed. Trying to refresh token");
      if (Error err = transport_->RefreshToken()) {
        logger_->Warn("Refresh token failed.", {log::Err(err)});
      }
      return RetryAction::Retry;
    }
    case 409:
    case 429:
    case 500:
      logger_->Warn("HTTP request failed. Try to repeat request attempt", {log::Int("status", attempt->Status)});
      return RetryAction::Retry;
    default:
      break;
  }
  // These codes only add to the fixed ones above: a list without 500 still retries 500, and a list
  // with 503 makes 503 retried too.
  if (std::find(retryableCodes_.begin(), retryableCodes_.end(), attempt->Status) != retryableCodes_.end()) {
    return RetryAction::Retry;
  }
  return RetryAction::Fail;
}

}  // namespace plovet::gateways
