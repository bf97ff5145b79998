#include "gateways/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>

namespace plovet::gateways {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// 1994-11-06 08:49:07 UTC, thirty seconds before the dates below.
const SystemTime kNow = std::chrono::system_clock::from_time_t(784111747);

TEST(RetryAfterTest, SecondsAndTheThreeDateFormsAreMeasuredFromNow) {
  struct Case {
    const char* value;
    std::optional<Duration> wait;
  } cases[] = {
      {"120", seconds(120)},
      {"0", seconds(0)},
      {" 7\t", seconds(7)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(30)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(30)},
      {"Sun Nov  6 08:49:37 1994", seconds(30)},
      // A date already past asks for no wait.
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},
      // A year away is a year: the caller caps it.
      {"Mon, 06 Nov 1995 08:49:07 GMT", hours(24 * 365)},
      // Huge numbers and far dates saturate at a century instead of overflowing (a date past 2262
      // is beyond a nanosecond count of the system clock).
      {"99999999999999999999999", seconds(100LL * 365 * 24 * 3600)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", seconds(100LL * 365 * 24 * 3600)},
      {"Sat, 12 Apr 2262 00:00:00 GMT", seconds(100LL * 365 * 24 * 3600)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", seconds(0)},
      // Malformed: ignored.
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"5s", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.value, kNow), c.wait) << '"' << c.value << '"';
  }
}

TEST(RetryAfterTest, ADateIsMeasuredFromTheExactNow) {
  const SystemTime halfPast = kNow + std::chrono::milliseconds(500);
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT", halfPast), std::chrono::milliseconds(29500));
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:07 GMT", halfPast), seconds(0));
}

}  // namespace
}  // namespace plovet::gateways
