#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace plovet {

// Duration texts as the configuration file writes them: an optional sign, then one or more
// decimal numbers with an optional fraction, each followed by a unit (ns, us, µs, ms, s, m, h),
// such as 300ms, -1.5h or 2h45m. "0" alone is zero; any other bare number fails ("missing unit");
// a value beyond the signed 64-bit range of nanoseconds fails.
Result<Duration> ParseDuration(std::string_view text);

// The canonical text of a duration: 1h2m3.5s, 1.5ms, 0s (units below a second only under one second).
std::string FormatDuration(Duration d);

}  // namespace plovet
