#include "gateways/retry_after.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <string>

namespace plovet::gateways {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Beyond a century the wait is capped by the caller anyway.
constexpr long long kLongest = 100LL * 365 * 24 * 3600;

std::optional<Duration> DelaySeconds(std::string_view digits) {
  long long seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
    if (seconds > kLongest) seconds = kLongest;
  }
  return std::chrono::seconds(seconds);
}

// Seconds since the epoch. A date is compared in seconds, never turned into a SystemTime: one past
// 2262 would overflow its nanosecond count.
std::optional<long long> HttpDate(std::string_view value) {
  // The three forms HTTP recipients accept; names of days and months are English in each.
  static constexpr std::array<const char*, 3> kForms = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                                        "%a %b %e %H:%M:%S %Y"};
  const std::string text(value);
  for (const char* form : kForms) {
    struct tm parts {};
    const char* end = strptime(text.c_str(), form, &parts);
    if (end == nullptr || *end != '\0') continue;
    const time_t at = timegm(&parts);
    if (at == static_cast<time_t>(-1)) continue;
    return static_cast<long long>(at);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Duration> ParseRetryAfter(std::string_view value, SystemTime now) {
  value = Trimmed(value);
  if (value.empty()) return std::nullopt;
  if (value.front() >= '0' && value.front() <= '9') return DelaySeconds(value);
  std::optional<long long> at = HttpDate(value);
  if (!at) return std::nullopt;
  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  const long long ahead = std::min(*at - nowSeconds.time_since_epoch().count(), kLongest);
  const Duration wait = std::chrono::seconds(ahead) - (now - nowSeconds);
  return wait > Duration::zero() ? wait : Duration::zero();
}

}  // namespace plovet::gateways
