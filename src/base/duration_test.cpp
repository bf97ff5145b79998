/*
 * Tests parsing, its error texts and formatting with tables, then feeds formatted values back
 * through the parser. Both ends of the int64_t range are covered, since the negative side reaches
 * one nanosecond further than the positive.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace plovet {
namespace {

using namespace std::chrono_literals;

TEST(ParseDurationTest, AcceptsGoDurationTexts) {
  // The long fraction in "0.100000000000000000000h" has more digits than the parser keeps: it
  // stops at f = 1e18 with scale = 1e19, which still makes a tenth of an hour. In "1.0000000001s"
  // the fraction is worth 0.1 ns and truncates to zero.
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"30s", 30s},
      {"1m30s", 90s},
      {"500ms", 500ms},
      {"1.5h", 90min},
      {"2h45m", 2h + 45min},
      {"-1.5s", -1500ms},
      {"+5s", 5s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"10ns", 10ns},
      {"3us", 3us},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"1.0000000001s", 1s},  // digits below a nanosecond are dropped
      {"0.100000000000000000000h", 6min},
      {"9223372036854775807ns", Duration{std::numeric_limits<int64_t>::max()}},
      {"-9223372036854775808ns", Duration{std::numeric_limits<int64_t>::min()}},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is read only when
    // there is an error.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDurationTest, RejectsMalformedTextsWithGoMessages) {
  // The oversized rows stop at different checks. "100000000000000000000ns" fails while its digits
  // are read and "3000000h" when the unit is applied, while "9223372036s854775808ns" adds up to
  // exactly 2^63 and fails only the last test for positive values. "1S" shows that units are
  // case-sensitive.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"30", "time: missing unit in duration \"30\""},
      {"1s5", "time: missing unit in duration \"1s5\""},
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"3\xc2s", "time: unknown unit \"\\xc2s\" in duration \"3\\xc2s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"100000000000000000000ns", "time: invalid duration \"100000000000000000000ns\""},
      {"9223372036s854775808ns", "time: invalid duration \"9223372036s854775808ns\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(FormatDurationTest, WritesCanonicalTexts) {
  // The row of 8min + 1ns needs all nine fraction digits, because the zeros in front of the 1 are
  // not trailing ones. The last row has a magnitude of 2^63, one more than the row before it.
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\u00b5s"},
      {2200us, "2.2ms"},
      {3300ms, "3.3s"},
      {90s, "1m30s"},
      {1500ms, "1.5s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {2h, "2h0m0s"},
      {-1500ms, "-1.5s"},
      {Duration{std::numeric_limits<int64_t>::max()}, "2562047h47m16.854775807s"},
      {Duration{std::numeric_limits<int64_t>::min()}, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(FormatDurationTest, RoundTripsThroughParse) {
  // The values reach the ns, ms and hour forms; the last one is written as "-27h26m5.432101234s".
  for (Duration d : {Duration{1}, Duration{999}, Duration{123456789}, Duration{-98765432101234}}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace plovet
