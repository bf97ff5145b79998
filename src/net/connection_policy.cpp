/*
 * Keeps the books on open connections and answers what may happen to them: whether a new one gets
 * a slot, which one gives way, how many body bytes may be held and when a phase runs out. Admit,
 * Deadline and LongestIdle change nothing; the caller acts on their answers and reports back
 * through Add, Enter and Remove. Per-connection entries, per-holder totals and the overall counts
 * describe the same connections, so Add, Remove, ReserveBody and ReleaseBody update them together.
 * No method takes a lock.
 */
#include "net/connection_policy.h"

#include <algorithm>

namespace plovet::net {

namespace {

using Steady = std::chrono::steady_clock;

Steady::duration Ticks(Duration d) { return std::chrono::duration_cast<Steady::duration>(d); }

// The order in which connections give way: a draining one first, then one idle or sending its
// request, then one being answered; none while its request waits for or runs in a handler.
std::optional<int> GiveWayRank(Phase phase) {
  // A lower rank gives way earlier; no rank means the connection is never picked.
  switch (phase) {
    case Phase::kDraining:
      return 0;
    case Phase::kIdle:
    case Phase::kHead:
    case Phase::kBody:
      return 1;
    case Phase::kWriting:
      return 2;
    case Phase::kWaiting:
    case Phase::kHandling:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Both values are raised to at least 1, because the shares divide by share_divisor and a limit of
// 0 would leave no slot to give.
ConnectionPolicy::ConnectionPolicy(ConnectionPolicyOptions options) : options_(std::move(options)) {
  options_.max_connections = std::max<size_t>(1, options_.max_connections);
  options_.share_divisor = std::max<size_t>(1, options_.share_divisor);
}

size_t ConnectionPolicy::slot_share() const {
  // With 100 connections and a divisor of 4 the share is 25; with 4 and 8 the division gives 0,
  // raised to 1 so that a user can still connect.
  return std::max<size_t>(1, options_.max_connections / options_.share_divisor);
}

size_t ConnectionPolicy::body_share() const { return options_.max_body_bytes_in_flight / options_.share_divisor; }

// Tests the holder's own share, then the bound on unprivileged connections, then the overall
// limit. With 100 connections and a divisor of 4 these are 25, 75 and 100. At a limit the newcomer
// is admitted only if some connection can give way, and that one's id is returned in evict.
// Privileged holders skip the first two tests.
ConnectionPolicy::Admission ConnectionPolicy::Admit(const SlotHolder& holder) const {
  Admission admission;
  if (!holder.privileged && held_by(holder.key) >= slot_share()) {
    // A holder at its share makes room among its own connections only.
    admission.evict = FirstToGiveWay(&holder.key);
    admission.admitted = admission.evict.has_value();
    admission.reason = (admission.admitted ? "a connection of " + holder.key + " gave way to another of its own: "
                                           : "") +
                       holder.key + " holds its share of the connections (" + std::to_string(slot_share()) + " of " +
                       std::to_string(options_.max_connections) + ")";
    return admission;
  }
  if (!holder.privileged && connections_.size() - privileged_ >= unprivileged_bound()) {
    // Root keeps room to reach the service however many users each hold their share.
    admission.evict = FirstToGiveWay(nullptr, true);
    admission.admitted = admission.evict.has_value();
    admission.reason = "users other than root hold the connections they may share (" +
                       std::to_string(unprivileged_bound()) + " of " + std::to_string(options_.max_connections) + ")" +
                       (admission.admitted ? ": the holder of the most gave one way to a new connection" : "");
    return admission;
  }
  if (connections_.size() < options_.max_connections) {
    admission.admitted = true;
    return admission;
  }
  // Here privileged connections can be chosen as well, since neither a holder nor the unprivileged
  // filter is passed.
  admission.evict = FirstToGiveWay(nullptr);
  admission.admitted = admission.evict.has_value();
  admission.reason = "too many connections (limit " + std::to_string(options_.max_connections) + ")" +
                     (admission.admitted ? ": the holder of the most gave one way to a new connection" : "");
  return admission;
}

size_t ConnectionPolicy::unprivileged_bound() const {
  // With a divisor of 1 one user's share is the whole limit, and subtracting it would leave the
  // unprivileged users a single slot.
  if (options_.share_divisor == 1) return options_.max_connections;
  return std::max<size_t>(1, options_.max_connections - slot_share());
}

std::optional<uint64_t> ConnectionPolicy::FirstToGiveWay(const std::string* holder, bool unprivileged_only) const {
  // Per holder, its best candidate; across holders, the one of the holder with the most
  // connections, so that no holder loses a slot to the one crowding it out.
  struct Candidate {
    uint64_t id;
    int rank;
    TimePoint since;
  };
  // The keys view the holder strings inside connections_, which stays unchanged while this map
  // lives.
  std::map<std::string_view, Candidate> best;
  for (const auto& [id, entry] : connections_) {
    if (holder != nullptr && entry.holder != *holder) continue;
    if (unprivileged_only && entry.privileged) continue;
    auto rank = GiveWayRank(entry.phase);
    if (!rank) continue;
    Candidate candidate{id, *rank, entry.since};
    auto [it, fresh] = best.try_emplace(entry.holder, candidate);
    if (fresh) continue;
    const Candidate& current = it->second;
    // Lower rank wins, then the longer time in the phase: an idle connection goes before one being
    // answered, however old the latter is.
    if (std::tie(candidate.rank, candidate.since) < std::tie(current.rank, current.since)) it->second = candidate;
  }
  std::optional<uint64_t> chosen;
  size_t most = 0;
  for (const auto& [key, candidate] : best) {
    size_t held = held_by(std::string(key));
    // The count includes connections that cannot give way themselves. If A holds 3 and B holds 5,
    // B's candidate goes even if A's has been idle longer; on equal counts the first key in order
    // loses one.
    if (!chosen || held > most) {
      chosen = candidate.id;
      most = held;
    }
  }
  return chosen;
}

void ConnectionPolicy::Add(uint64_t id, const SlotHolder& holder, Phase phase, TimePoint now) {
  auto [it, fresh] = connections_.try_emplace(id, Entry{holder.key, holder.privileged, phase, now, 0});
  // A known id keeps its entry, and counting it again would leave the holder's total too high
  // after Remove.
  if (!fresh) return;
  ++holdings_[holder.key].connections;
  if (holder.privileged) ++privileged_;
}

void ConnectionPolicy::Enter(uint64_t id, Phase phase, TimePoint now) {
  auto it = connections_.find(id);
  // Entering the current phase again keeps the old start time, so a connection does not look
  // younger when picked to give way.
  if (it == connections_.end() || it->second.phase == phase) return;
  it->second.phase = phase;
  it->second.since = now;
}

void ConnectionPolicy::Remove(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Must come before the entry is erased: ReleaseBody looks the id up there, and the reserved
  // bytes would otherwise stay counted for good.
  ReleaseBody(id);
  auto holding = holdings_.find(it->second.holder);
  // A holder's record goes with its last connection, so holdings_ does not grow with past users.
  if (holding != holdings_.end() && --holding->second.connections == 0) holdings_.erase(holding);
  if (it->second.privileged) --privileged_;
  connections_.erase(it);
}

// Adds to what the connection already holds, and changes nothing unless both the overall budget
// and, for unprivileged holders, the share have room.
bool ConnectionPolicy::ReserveBody(uint64_t id, size_t bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  // Written as a subtraction because body_bytes_ plus bytes could overflow; body_bytes_ never
  // exceeds the budget, so the difference cannot wrap. With 90 of 100 in use, 20 is refused.
  if (bytes > options_.max_body_bytes_in_flight - body_bytes_) return false;
  Holding& holding = holdings_[it->second.holder];
  // The min keeps the subtraction from wrapping if the holder is above its share, which a
  // privileged connection under the same key can cause.
  if (!it->second.privileged && bytes > body_share() - std::min(body_share(), holding.body_bytes)) return false;
  it->second.body_bytes += bytes;
  holding.body_bytes += bytes;
  body_bytes_ += bytes;
  return true;
}

void ConnectionPolicy::ReleaseBody(uint64_t id) {
  auto it = connections_.find(id);
  // Zero bytes means nothing is reserved or it was already given back, so a second call, such as
  // the one from Remove, has no effect.
  if (it == connections_.end() || it->second.body_bytes == 0) return;
  const size_t bytes = it->second.body_bytes;
  it->second.body_bytes = 0;
  body_bytes_ -= bytes;
  auto holding = holdings_.find(it->second.holder);
  if (holding != holdings_.end()) holding->second.body_bytes -= bytes;
}

std::optional<ConnectionPolicy::TimePoint> ConnectionPolicy::Deadline(Phase phase, TimePoint now,
                                                                      TimePoint request_start,
                                                                      size_t answer_bytes) const {
  switch (phase) {
    case Phase::kIdle:
      if (!options_.idle_limit) return std::nullopt;
      return now + Ticks(*options_.idle_limit);
    case Phase::kHead:
    case Phase::kBody:
      // Counted from the start of the request, not from now, so moving from head to body or
      // receiving data slowly gains no extra time.
      return request_start + Ticks(options_.request_limit);
    case Phase::kWaiting:
      return now + Ticks(options_.handler_wait_limit);
    case Phase::kHandling:
      // A running handler has no deadline here.
      return std::nullopt;
    case Phase::kWriting: {
      const size_t rate = std::max<size_t>(1, options_.answer_min_bytes_per_second);
      const auto by_size = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
          static_cast<double>(answer_bytes) / static_cast<double>(rate)));
      // The time grows with the answer up to a cap: 10000 bytes at 1000 per second with a grace of
      // 5 s give 15 s, or answer_limit if that is shorter.
      return now + Ticks(std::min(options_.answer_limit, options_.answer_grace + by_size));
    }
    case Phase::kDraining:
      return now + Ticks(options_.drain_limit);
  }
  return std::nullopt;
}

std::optional<uint64_t> ConnectionPolicy::LongestIdle() const {
  std::optional<uint64_t> found;
  TimePoint since{};
  for (const auto& [id, entry] : connections_) {
    if (entry.phase != Phase::kIdle) continue;
    // An earlier start means a longer idle time; on equal starts the first one met stays.
    if (!found || entry.since < since) {
      found = id;
      since = entry.since;
    }
  }
  return found;
}

size_t ConnectionPolicy::in_phase(Phase phase) const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [phase](const auto& entry) { return entry.second.phase == phase; }));
}

size_t ConnectionPolicy::held_by(const std::string& key) const {
  auto it = holdings_.find(key);
  // A holder without connections has no record and counts as 0, as for a user's first connection
  // in Admit.
  return it == holdings_.end() ? 0 : it->second.connections;
}

}  // namespace plovet::net
