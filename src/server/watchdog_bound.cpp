/*
 * Finds out whether the configured time limits let the loop stay silent longer than the watchdog
 * allows. Exchanges turns a limit into a piece of work, LongestKeepAliveGap keeps the largest
 * piece, and WarnIfWatchdogCanFire compares it with the watchdog and logs.
 */
#include "server/watchdog_bound.h"

#include "base/duration.h"

namespace plovet::server {

namespace {

// An exchange answered 401 and the renewal after it: up to three exchanges before the next report.
constexpr int kExchangesOfARenewal = 3;

Duration Exchanges(Duration limit, int count) {
  // Dividing before multiplying avoids overflow: with a count of 3, a limit above a third of the
  // maximum becomes unbounded.
  if (limit <= Duration::zero() || limit > Duration::max() / count) return Duration::max();
  return limit * count;
}

}  // namespace

KeepAliveGap LongestKeepAliveGap(const config::Config& config, Duration spacing) {
  const struct {
    const char* key;
    Duration piece;
  } pieces[] = {
      {"serviceRequestTimeout", Exchanges(config.ServiceRequestTimeout, kExchangesOfARenewal)},
      {"unitRequestTimeout", Exchanges(config.UnitRequestTimeout, kExchangesOfARenewal)},
      {"kalvetTimeout", Exchanges(config.KalvetTimeout, 1)},
  };
  KeepAliveGap gap{spacing, {}};
  for (const auto& p : pieces) {
    // The spacing has no key, so a piece that only equals it names no setting.
    if (p.piece > gap.longest) gap = {p.piece, {p.key}};
    else if (p.piece == gap.longest && !gap.keys.empty()) gap.keys.push_back(p.key);
  }
  return gap;
}

bool WarnIfWatchdogCanFire(const config::Config& config, Duration watchdogLimit, Duration spacing,
                           const log::Logger& logger) {
  if (watchdogLimit <= Duration::zero()) return false;
  const KeepAliveGap gap = LongestKeepAliveGap(config, spacing);
  // Equality warns too: three exchanges of 60 s reach a 180 s watchdog.
  if (gap.longest < watchdogLimit) return false;
  std::string keys;
  for (const std::string& key : gap.keys) keys += (keys.empty() ? "" : ", ") + key;
  logger.Warn("The watchdog can restart a working service: lower these settings or lengthen WatchdogSec",
              {log::Str("settings", keys),
               log::Str("longest_gap", gap.longest == Duration::max() ? "unbounded" : FormatDuration(gap.longest)),
               log::Str("watchdog", FormatDuration(watchdogLimit))});
  return true;
}

}  // namespace plovet::server
