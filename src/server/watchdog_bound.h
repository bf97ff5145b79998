#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"
#include "log/logger.h"

namespace plovet::server {

// The longest gap between two keep-alives that a configuration allows while the manager's loop
// works, and the settings that make it. Retry pauses are slept in slices of the keep-alive spacing
// and a wait that a service asks for ends the request, so neither retry counts, backoff intervals
// nor Retry-After lengthen it: it is the longest single piece of work between two reports of
// progress: an exchange and the token renewal after its 401 (one exchange, three when the client
// signs on afresh, each within the client's time limit), one run of the schedule tool, or the
// spacing itself. The loop waiting for a fired schedule's lock is kept alive by that firing's own
// pieces of work, which are of the same kinds. A time limit that is not positive leaves its piece unbounded (Duration::max()).
struct KeepAliveGap {
  Duration longest{0};
  std::vector<std::string> keys;
};
KeepAliveGap LongestKeepAliveGap(const config::Config& config, Duration spacing);

// One Warn when that gap can reach `watchdogLimit` (WATCHDOG_USEC), naming the settings to lower
// or the watchdog to lengthen; nothing without a watchdog. Returns whether it warned.
bool WarnIfWatchdogCanFire(const config::Config& config, Duration watchdogLimit, Duration spacing,
                           const log::Logger& logger);

}  // namespace plovet::server
