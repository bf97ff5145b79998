#include <algorithm>
#include <set>

#include "manager/manager.h"

namespace plovet::manager {

// Each operation holds deployBackoffMux for its whole run, its log record included, and calls no
// other component meanwhile. Attempts are timed on the loop's monotonic time, so a wall clock
// stepped backwards never stretches a wait.

bool Manager::deployBackoffActive(const std::string& id) {
  std::lock_guard lock(deployBackoffMux);
  auto it = deployNextAttempt.find(id);
  // No entry means no wait. The comparison is strict, so the wait is over at exactly the stored
  // time.
  return it != deployNextAttempt.end() && timers_->Now() < it->second;
}

int Manager::registerFailure(std::map<std::string, int>& failures, const std::string& id,
                             const std::string& policyType, const char* message) {
  std::lock_guard lock(deployBackoffMux);
  const int n = ++failures[id];
  Duration interval{0};
  if (!deployBackoffIntervals.empty()) {
    // With intervals of 5, 30 and 60 seconds, failures 1, 2 and 3 wait 5, 30 and 60, and failure 4
    // onwards stays at 60. An empty list leaves the interval at zero, so the next attempt is due
    // at once.
    const std::size_t index = static_cast<std::size_t>(n) - 1;
    interval = index < deployBackoffIntervals.size() ? deployBackoffIntervals[index] : deployBackoffIntervals.back();
  }
  deployNextAttempt[id] = timers_->Now() + interval;
  logger->Warn(message, {log::Str("app_id", id), log::Str("policy_type", policyType), log::Int("failures", n),
                         log::Dur("retry_in", interval)});
  return n;
}

Duration Manager::deployBackoffRemaining(const std::string& id) {
  std::lock_guard lock(deployBackoffMux);
  auto it = deployNextAttempt.find(id);
  if (it == deployNextAttempt.end()) return Duration(0);
  return std::max(Duration(0), std::chrono::duration_cast<Duration>(it->second - timers_->Now()));
}

int Manager::registerDeployFailure(const std::string& id, const std::string& policyType) {
  return registerFailure(deployFailures, id, policyType,
                         "[DeployPolicyStateToUnits] Deploy failed; scheduling retry with backoff");
}

int Manager::registerRevokeFailure(const std::string& id, const std::string& policyType) {
  return registerFailure(revokeFailures, id, policyType,
                         "[DeployPolicyStateToUnits] Revocation failed; scheduling retry with backoff");
}

void Manager::resetDeployBackoff(const std::string& id) {
  std::lock_guard lock(deployBackoffMux);
  deployFailures.erase(id);
  deployNextAttempt.erase(id);
  revokeFailures.erase(id);
}

void Manager::pruneDeployBackoff(const std::vector<model::Application>& applications) {
  std::lock_guard lock(deployBackoffMux);
  if (deployFailures.empty() && deployNextAttempt.empty() && revokeFailures.empty()) return;
  std::set<std::string> waiting;
  for (const model::Application& app : applications) waiting.insert(app.ID);
  auto prune = [&](std::map<std::string, int>& failures) {
    for (auto it = failures.begin(); it != failures.end();) {
      if (waiting.contains(it->first)) {
        ++it;
        continue;
      }
      // Must come before the erase below, which destroys the key that `it->first` refers to.
      deployNextAttempt.erase(it->first);
      it = failures.erase(it);
    }
  };
  prune(deployFailures);
  prune(revokeFailures);
  std::erase_if(deployNextAttempt, [&](const auto& entry) { return !waiting.contains(entry.first); });
}

}  // namespace plovet::manager
