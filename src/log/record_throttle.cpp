/*
 * Limits repeated records by keeping, per kind, the time of the last one let through and a count
 * of events since.
 */
#include "log/record_throttle.h"

#include <vector>

namespace plovet::log {

RecordThrottle::RecordThrottle(std::shared_ptr<const Clock> clock, Duration period)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()), period_(period) {}

uint64_t RecordThrottle::Note(const std::string& kind) {
  const SystemTime now = clock_->Now();
  std::lock_guard lock(mu_);
  // With a one-minute period, events at 0, 10 and 70 seconds return 1, 0 and 2.
  auto [it, fresh] = seen_.try_emplace(kind);
  ++it->second.since;
  if (!fresh && now - it->second.logged < period_) return 0;
  const uint64_t events = it->second.since;
  it->second = Seen{now, 0};
  // Only kinds seen within the last period are remembered.
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.logged >= period_; });
  return events;
}

}  // namespace plovet::log
