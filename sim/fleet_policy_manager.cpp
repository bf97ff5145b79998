/*
 * Answers policy manager requests for a whole simulated fleet from computed data, and measures how
 * the agents behave under load, outages and changes. Handle sorts each request by path, books it
 * in a per-second tally, then drops it, refuses it or passes it to answer, which builds the reply
 * from the agent number and the change sequence. The setters alter the conditions that later
 * requests meet, and Counts reports the tallies with the convergence state. One mutex guards all
 * state that changes after construction.
 */
#include "sim/fleet_policy_manager.h"

#include "sim/replies.h"
#include "sim/request_args.h"

namespace plovet::sim {

namespace {

int64_t Millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Both vectors are indexed by agent number, and the four flags of an agent by Kind, so Handle must
// check the agent's range before using them.
FleetPolicyManager::FleetPolicyManager(std::shared_ptr<const Clock> clock, int agents, int appsPerAgent)
    : clock_(std::move(clock)),
      agents_(agents),
      appsPerAgent_(appsPerAgent),
      convergedAt_(agents),
      lastFailed_(agents, std::array<bool, 4>{false, false, false, false}) {}

// Zero or less means no limit. The count of requests already served this second is kept, so a
// lower limit bites at once.
void FleetPolicyManager::SetCapacity(int requestsPerSecond, std::string retryAfter) {
  std::lock_guard lock(mu_);
  capacity_ = requestsPerSecond;
  retryAfter_ = std::move(retryAfter);
}

void FleetPolicyManager::SetOutage(SystemTime from, SystemTime until, bool drop) {
  std::lock_guard lock(mu_);
  outageFrom_ = from;
  outageUntil_ = until;
  outageDrops_ = drop;
}

// The time may lie in the future, such as the end of an outage; listings served before it do not
// count as convergence.
void FleetPolicyManager::MarkEvent(SystemTime at) {
  std::lock_guard lock(mu_);
  event_ = at;
  for (auto& converged : convergedAt_) converged.reset();
}

// The raised sequence appears as sequenceId in every later listing and policy reply, which makes
// all items look changed.
void FleetPolicyManager::ChangeAll(SystemTime at) {
  std::lock_guard lock(mu_);
  ++sequence_;
  event_ = at;
  for (auto& converged : convergedAt_) converged.reset();
}

FleetPolicyManager::Kind FleetPolicyManager::KindOf(const net::Request& request) {
  if (request.path == "/api/policy_management/v2/applications") return Kind::Listing;
  if (request.path == "/api/policy_management/v2/policies") return Kind::Policies;
  if (request.path == "/api/policy_management/v4/applications/agent_statuses") return Kind::Status;
  return Kind::Other;
}

// Needs mu_ held. Seconds count from the first request, not from the wall clock: a request 2.5 s
// after it lands in index 2, and idle seconds in between get zero entries. A time a full second or
// more before the start is booked in the first entry.
FleetPolicyManager::Second& FleetPolicyManager::secondAt(SystemTime now) {
  if (!start_) start_ = now;
  const auto index = std::chrono::duration_cast<std::chrono::seconds>(now - *start_).count();
  if (index < 0) return seconds_.empty() ? seconds_.emplace_back() : seconds_.front();
  if (static_cast<size_t>(index) >= seconds_.size()) seconds_.resize(index + 1);
  if (index != currentSecond_) {
    currentSecond_ = index;
    servedThisSecond_ = 0;
  }
  return seconds_[index];
}

net::Response FleetPolicyManager::Handle(int agent, const net::Request& request) {
  const Kind kind = KindOf(request);
  const auto k = static_cast<size_t>(kind);
  if (agent < 0 || agent >= agents_) return ServiceError(404, "POLM", "NOT_FOUND", "no such agent");
  const SystemTime now = clock_->Now();
  int64_t sequence = 0;
  {
    std::lock_guard lock(mu_);
    sequence = sequence_;
    Second& second = secondAt(now);
    // Counted before the outcome is known, so the kinds include refused and dropped requests.
    ++second.kinds[k];
    // A repeat is a request whose predecessor of the same agent and kind failed.
    if (lastFailed_[agent][k]) ++second.repeats;
    // The end is exclusive: a request exactly at outageUntil_ is served again. Both bounds are set
    // together, so testing the first covers the second.
    const bool inOutage = outageFrom_ && now >= *outageFrom_ && now < *outageUntil_;
    if (inOutage && outageDrops_) {
      ++second.dropped;
      lastFailed_[agent][k] = true;
      net::Response dropped;
      dropped.drop = true;
      return dropped;
    }
    if (inOutage || (capacity_ > 0 && servedThisSecond_ >= capacity_)) {
      ++second.refused;
      lastFailed_[agent][k] = true;
      net::Response refused =
          ServiceError(503, "POLM", "SERVICE_UNAVAILABLE", inOutage ? "policy manager unavailable" : "over capacity");
      // Only capacity refusals carry Retry-After; outage refusals leave the delay to the client.
      if (!inOutage) SetHeader(refused.headers, "Retry-After", retryAfter_);
      return refused;
    }
    ++servedThisSecond_;
    lastFailed_[agent][k] = false;
    // Only the first served listing at or after the event sets the agent's convergence time; later
    // ones leave it alone.
    if (kind == Kind::Listing && event_ && now >= *event_ && !convergedAt_[agent]) convergedAt_[agent] = now;
  }
  // Runs outside the lock, using the sequence copied under it.
  return answer(agent, kind, request, sequence);
}

net::Response FleetPolicyManager::answer(int agent, Kind kind, const net::Request& request, int64_t sequence) const {
  switch (kind) {
    case Kind::Listing: {
      Json items = Json::array();
      for (int n = 1; n <= appsPerAgent_; ++n) {
        items.push_back(
            {{"id", "app-" + std::to_string(agent) + "-" + std::to_string(n)},
             {"context", {{"id", "ctx-" + std::to_string(agent)}, {"type", "machine"}}},
             {"policy", {{"id", "pol-" + std::to_string(n)}, {"type", "policy.fleet." + std::to_string(n)}}},
             {"enabled", true},
             {"sequenceId", sequence}});
      }
      return JsonReply(200, {{"items", items}});
    }
    case Kind::Policies: {
      Json items = Json::array();
      for (const std::string& id : SplitCommas(FirstQuery(request, "policyIds"))) {
        // Ids without the prefix are left out silently. For "pol-2" the type is "policy.fleet.2"
        // and the level the text "2".
        if (id.rfind("pol-", 0) != 0) continue;
        const std::string n = id.substr(4);
        items.push_back({{"policy", Json::array({{{"id", id},
                                                  {"type", "policy.fleet." + n},
                                                  {"enabled", true},
                                                  {"sequenceId", sequence},
                                                  {"settings", {{"level", n}}}}})}});
      }
      return JsonReply(200, {{"items", items}});
    }
    case Kind::Status:
      return NoContent();
    case Kind::Other:
      break;
  }
  return ServiceError(404, "POLM", "NOT_FOUND", "unknown policy manager path");
}

Json FleetPolicyManager::Counts() const {
  std::lock_guard lock(mu_);
  Json seconds = Json::array();
  for (size_t t = 0; t < seconds_.size(); ++t) {
    const Second& s = seconds_[t];
    seconds.push_back({{"t", t},
                       {"listing", s.kinds[0]},
                       {"policies", s.kinds[1]},
                       {"status", s.kinds[2]},
                       {"other", s.kinds[3]},
                       {"refused", s.refused},
                       {"dropped", s.dropped},
                       {"repeats", s.repeats}});
  }
  int converged = 0;
  std::optional<SystemTime> last;
  for (const auto& at : convergedAt_) {
    if (!at) continue;
    ++converged;
    if (!last || *at > *last) last = *at;
  }
  // convergedMs is the time of the slowest agent, and stays null until all have converged: with 2
  // of 3 agents done, converged is 2 and convergedMs null.
  Json counts = {{"startMs", start_ ? Millis(*start_) : 0},
                 {"eventMs", event_ ? Json(Millis(*event_)) : Json(nullptr)},
                 {"agents", agents_},
                 {"converged", converged},
                 {"convergedMs", converged == agents_ && last ? Json(Millis(*last)) : Json(nullptr)},
                 {"seconds", std::move(seconds)}};
  return counts;
}

}  // namespace plovet::sim
