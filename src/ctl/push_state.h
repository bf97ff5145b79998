#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "manager/push_counts.h"
#include "orvane/http_client.h"

namespace plovet::ctl {

// The last failed attempt of the push for one application, as the service tells it.
struct PushFailureView {
  std::string at;
  std::optional<int> httpStatus;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::string error;
};

// An application that the push retries ("deploy" or "revoke") or gave up on (no next attempt).
struct PushRetryView {
  std::string applicationId;
  std::string policyType;
  std::string policyId;
  std::string contextId;
  std::string action;
  std::int64_t attempts = 0;
  PushFailureView lastFailure;
  std::optional<std::string> nextAttempt;
  // The next attempt waits for a pull too (a refused deployment), not only for `nextAttempt`.
  bool afterPull = false;
};

// When the push tries again, in words: the time, "the next pull, not before TIME", or "gave up".
std::string NextAttemptText(const PushRetryView& retry);

// What the push did since the service started (the service's deployments route).
using PushCountsView = manager::PushCounts;

struct PushState {
  // When the service started counting: another value means another start.
  std::string since;
  PushCountsView counts;
  // By application id.
  std::map<std::string, PushRetryView> retries;
};

// Reads the service's deployments route (guarded: the user must be one the local API permits); a
// failed exchange, another status than 200 or a body that is not the route's document is an error
// that says why.
Result<PushState> FetchPushState(const config::Config& config, ipc::HttpClient& http);
Result<PushState> ParsePushState(const std::string& body);

// The unit's answer in one line: "400 INVALID_RULE: port 99999 is out of range", else the error text.
std::string RefusalText(const PushFailureView& failure);

}  // namespace plovet::ctl
