/*
 * Checks parsing and formatting against literal texts, together with the zone rules of Time and
 * its conversion to and from the system clock. Two tables pair an input with its expected outputs
 * or its exact error message, so a further case is usually one more row. The remaining tests build
 * a few values and compare them directly.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(Rfc3339Test, ParsesAndFormatsBackAsGoDoes) {
  struct Case {
    const char* in;
    const char* nano;
    const char* plain;
  };
  // The rows cover fractions that are trimmed, cut after the ninth digit or written with a comma,
  // and "+00:00", which comes back as "Z". In the last row the written time is one second before
  // 1970 but its instant lies 1799 s after it, so ToCivil must floor a local value of -1 to the
  // previous day.
  const Case cases[] = {
      {"2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z"},
      {"2030-01-02T03:04:05.120Z", "2030-01-02T03:04:05.12Z", "2030-01-02T03:04:05Z"},
      {"2030-01-02T03:04:05.000000000+02:00", "2030-01-02T03:04:05+02:00", "2030-01-02T03:04:05+02:00"},
      {"2030-01-02T03:04:05.123456789123-05:30", "2030-01-02T03:04:05.123456789-05:30",
       "2030-01-02T03:04:05-05:30"},
      {"2030-01-02T03:04:05,5+00:00", "2030-01-02T03:04:05.5Z", "2030-01-02T03:04:05Z"},
      {"2030-01-02T3:04:05Z", "2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z"},
      {"2024-02-29T23:59:59.000000001Z", "2024-02-29T23:59:59.000000001Z", "2024-02-29T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.9-00:30", "1969-12-31T23:59:59.9-00:30", "1969-12-31T23:59:59-00:30"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.plain) << c.in;
  }
}

TEST(Rfc3339Test, EqualityNeedsSameInstantAndSameZone) {
  auto z = ParseRFC3339("2030-01-01T00:00:00Z");
  auto plus0 = ParseRFC3339("2030-01-01T00:00:00+00:00");
  // 02:00 at +02:00 is midnight UTC, so all four values name one instant and just the zone can
  // tell them apart.
  auto plus2 = ParseRFC3339("2030-01-01T02:00:00+02:00");
  auto plus2b = ParseRFC3339("2030-01-01T02:00:00.000+02:00");
  ASSERT_TRUE(z && plus0 && plus2 && plus2b);
  EXPECT_TRUE(z->SameInstant(*plus0));
  EXPECT_TRUE(z->SameInstant(*plus2));
  // Both print as "Z", yet they differ because only the first carries the UTC flag.
  EXPECT_NE(*z, *plus0);
  EXPECT_NE(*plus0, *plus2);
  EXPECT_EQ(*plus2, *plus2b);
  EXPECT_EQ(plus2->OffsetSeconds(), 7200);
  EXPECT_EQ(z->UnixSeconds(), 1893456000);
}

TEST(Rfc3339Test, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_TRUE(zero.IsUTC());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  // Unix second 0 is 1970, while the zero time is -62135596800.
  EXPECT_FALSE(Time::Unix(0, 0).IsZero());
  EXPECT_EQ(zero, *ParseRFC3339("0001-01-01T00:00:00Z"));
}

TEST(Rfc3339Test, RejectsWithGoTexts) {
  struct Case {
    const char* in;
    const char* err;
  };
  // Messages with "cannot parse" end in the unread rest and the layout element expected there;
  // range errors carry just the reason. "+0200" fails because it has five characters, below the
  // six a numeric zone needs. In the last row the input holds the single byte 0xff, while the raw
  // string expects the four characters \xff.
  const Case cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"not a time", R"(parsing time "not a time" as "2006-01-02T15:04:05Z07:00": cannot parse "not a time" as "2006")"},
      {"2030-1-01T00:00:00Z", R"(parsing time "2030-1-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T00:00:00Z" as "01")"},
      {"2030-13-01T00:00:00Z", R"(parsing time "2030-13-01T00:00:00Z": month out of range)"},
      {"2030-02-30T00:00:00Z", R"(parsing time "2030-02-30T00:00:00Z": day out of range)"},
      {"2030-01-01 00:00:00Z", R"(parsing time "2030-01-01 00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 00:00:00Z" as "T")"},
      {"2030-01-01T24:00:00Z", R"(parsing time "2030-01-01T24:00:00Z": hour out of range)"},
      {"2030-01-01T00:00:60Z", R"(parsing time "2030-01-01T00:00:60Z": second out of range)"},
      {"2030-01-01T00:00:00", R"(parsing time "2030-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2030-01-01T00:00:00+0200", R"(parsing time "2030-01-01T00:00:00+0200" as "2006-01-02T15:04:05Z07:00": cannot parse "+0200" as "Z07:00")"},
      {"2030-01-01T00:00:00Zx", R"(parsing time "2030-01-01T00:00:00Zx": extra text: "x")"},
      {"2030-01-01T00:00:00.Z", R"(parsing time "2030-01-01T00:00:00.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2030-01-01T00:00:00z", R"(parsing time "2030-01-01T00:00:00z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2030-01-01T00:00:00\xff", R"(parsing time "2030-01-01T00:00:00\xff" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().message(), c.err);
  }
}

TEST(Rfc3339Test, SystemTimeRoundTripAndLocalZone) {
  const SystemTime tp = SystemTime(std::chrono::nanoseconds(1893456000123456789LL));
  Time utc = Time::FromSystem(tp);
  EXPECT_EQ(FormatRFC3339Nano(utc), "2030-01-01T00:00:00.123456789Z");
  EXPECT_EQ(utc.ToSystem(), tp);
  Time local = Time::FromSystemLocal(tp);
  EXPECT_TRUE(local.SameInstant(utc));
  // FromSystemLocal goes through InOffset, which clears the UTC flag even on a machine whose local
  // zone is UTC.
  EXPECT_FALSE(local.IsUTC());
  auto back = ParseRFC3339(FormatRFC3339Nano(local));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->SameInstant(utc));
}

}  // namespace
}  // namespace plovet
