#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "net/message.h"
#include "sim/json.h"
#include "sim/service.h"

namespace plovet::sim {

// FleetPolicyManager is the one policy manager of a simulated fleet: every agent of the fleet
// reaches it through its own agent core stand-in (FleetPolmFront). Agent i is assigned
// `appsPerAgent` applications in the context "ctx-<i>" of the shared policies "pol-1".. (types
// "policy.fleet.<n>"). It counts the requests it receives per second and per kind (listing,
// policies, status report), may be given a capacity (requests per second; those beyond it are
// answered 503 with a Retry-After header) and an outage window (every request answered 503, or
// its connection dropped), and tells for each agent when it was first answered a listing after
// the latest event (a restart, the end of an outage). Safe for concurrent use.
class FleetPolicyManager {
 public:
  enum class Kind { Listing, Policies, Status, Other };

  FleetPolicyManager(std::shared_ptr<const Clock> clock, int agents, int appsPerAgent);

  // 0 serves every request; the Retry-After text is sent as it is (seconds or an HTTP date).
  void SetCapacity(int requestsPerSecond, std::string retryAfter);
  // Every request from `from` to `until` is answered 503 (without Retry-After) or, with `drop`, dropped.
  void SetOutage(SystemTime from, SystemTime until, bool drop);
  // Convergence is counted from `at`: each agent's first listing answered 200 at or after it.
  void MarkEvent(SystemTime at);
  // A change of every application and policy (their sequence ids go up by one), made at `at`:
  // also an event.
  void ChangeAll(SystemTime at);

  net::Response Handle(int agent, const net::Request& request);

  // {"startMs", "eventMs", "agents", "converged", "convergedMs", "seconds": [{"t", "listing",
  // "policies", "status", "other", "refused", "dropped", "repeats"}...]} with one entry per second
  // since the first request (t counts seconds from startMs).
  Json Counts() const;

  static Kind KindOf(const net::Request& request);

 private:
  struct Second {
    int64_t kinds[4] = {0, 0, 0, 0};
    int64_t refused = 0;  // answered 503 (capacity or outage)
    int64_t dropped = 0;
    int64_t repeats = 0;  // requests of an agent after a refused or dropped answer of that kind
  };
  Second& secondAt(SystemTime now);  // under mu_
  net::Response answer(int agent, Kind kind, const net::Request& request, int64_t sequence) const;

  std::shared_ptr<const Clock> clock_;
  const int agents_;
  const int appsPerAgent_;

  mutable std::mutex mu_;
  int capacity_ = 0;
  std::string retryAfter_ = "5";
  std::optional<SystemTime> outageFrom_, outageUntil_;
  bool outageDrops_ = false;
  std::optional<SystemTime> start_;
  std::vector<Second> seconds_;
  int64_t servedThisSecond_ = 0;
  int64_t currentSecond_ = -1;
  std::optional<SystemTime> event_;
  int64_t sequence_ = 1;
  std::vector<std::optional<SystemTime>> convergedAt_;
  std::vector<std::array<bool, 4>> lastFailed_;
};

// The policy manager as one agent's stand-in serves it: hands the requests to the shared
// FleetPolicyManager under the agent's number. Its prefixes are longer than the single-agent fake's,
// so it takes the policy manager's paths over from it.
class FleetPolmFront final : public Service {
 public:
  FleetPolmFront(std::shared_ptr<FleetPolicyManager> manager, int agent)
      : manager_(std::move(manager)), agent_(agent) {}
  std::string Name() const override { return "polm_fleet"; }
  std::vector<std::string> Prefixes() const override {
    return {"/api/policy_management/v2", "/api/policy_management/v4"};
  }
  Error Configure(const Json&) override { return {}; }
  net::Response Handle(const net::Request& request) override { return manager_->Handle(agent_, request); }

 private:
  std::shared_ptr<FleetPolicyManager> manager_;
  int agent_;
};

}  // namespace plovet::sim
