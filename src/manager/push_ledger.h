#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "manager/push_counts.h"
#include "model/application.h"

namespace plovet::manager {

// What the push set out to do with an application.
enum class PushAction { Deploy, Revoke, Drop };

// The last failed attempt of the push for one application.
struct PushFailure {
  SystemTime at{};
  // The unit's answer, when one came: its HTTP status and, from a JSON error body, its code and
  // message (bounded); else the whole body as the message.
  std::optional<int> httpStatus;
  std::optional<std::string> code;
  std::optional<std::string> message;
  // The service's own text of the failure (bounded).
  std::string error;
};

// An application that the push is retrying or gave up on.
struct PushRetry {
  std::string applicationId;
  std::string policyType;
  std::string policyId;
  std::string contextId;
  PushAction action = PushAction::Deploy;
  // Failed attempts in a row.
  int attempts = 0;
  PushFailure lastFailure;
  // When the backoff lets the next attempt run; none when the push gave up (the application waits
  // for a new version from the policy manager, or its row was dropped).
  std::optional<SystemTime> nextAttempt;
  // The next attempt also waits for a pull: a refused deployment is stored as failed, and only a
  // pull that lists the application again asks the push for it.
  bool afterPull = false;
};

// PushLedger keeps, in memory, what the push did for the operator's view: the counts since the
// service started and, for every application whose deployment or revocation is retried or was given
// up, its last failure and next attempt. A success forgets the application. At most kMaxEntries
// applications are kept (the oldest failure goes first). The push writes on the loop's thread; the
// local API reads from request threads.
class PushLedger {
 public:
  static constexpr std::size_t kMaxEntries = 10000;
  static constexpr std::size_t kMessageLimit = 256;
  static constexpr std::size_t kErrorLimit = 512;
  static constexpr std::size_t kCodeLimit = 64;

  explicit PushLedger(std::shared_ptr<Clock> clock);

  void Succeeded(const model::Application& application, PushAction action);
  // `retryIn`: the backoff's wait before the next attempt; none when the push gives up.
  void Failed(const model::Application& application, PushAction action, const Error& err,
              std::optional<Duration> retryIn);

  PushCounts Counts() const;
  std::map<std::string, PushRetry> Retries() const;
  SystemTime Since() const { return since_; }

  // {"since": RFC 3339, "counts": {...}, "retries": [...]} (see the README's local API section).
  std::string Json() const;

 private:
  std::shared_ptr<Clock> clock_;
  const SystemTime since_;
  mutable std::mutex mu_;
  PushCounts counts_;
  std::map<std::string, PushRetry> retries_;
};

const char* PushActionName(PushAction action);

// The failure as the operator sees it: the unit's answer carried by `err`, if any, and its text.
PushFailure DescribePushFailure(const Error& err, SystemTime at);

}  // namespace plovet::manager
