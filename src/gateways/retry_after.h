#pragma once

#include <optional>
#include <string_view>

#include "base/clock.h"

namespace plovet::gateways {

// How long a Retry-After header asks the client to wait: delay-seconds ("120") or an HTTP date
// (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850 and asctime forms),
// measured from `now`. A date already past asks for no wait. Nothing for an empty or malformed
// value (a negative or fractional number, an unknown date form); a huge delay saturates.
std::optional<Duration> ParseRetryAfter(std::string_view value, SystemTime now);

}  // namespace plovet::gateways
