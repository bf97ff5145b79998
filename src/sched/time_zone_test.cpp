/*
 * Checks fixed offsets against written RFC 3339 texts, the local zone by a round trip, since its
 * offset depends on the machine, and the loader by name.
 */
#include "sched/time_zone.h"

#include <gtest/gtest.h>

namespace plovet::sched {
namespace {

TEST(TimeZoneTest, FixedZoneWritesItsOffset) {
  const WallClock wall{2024, 5, 10, 14, 30, 0};
  EXPECT_EQ(FormatRFC3339(*FixedZone(2 * 3600).At(wall)), "2024-05-10T14:30:00+02:00");
  // The sign covers hours and minutes together: -19800 seconds is written -05:30.
  EXPECT_EQ(FormatRFC3339(*FixedZone(-(5 * 3600 + 1800)).At(wall)), "2024-05-10T14:30:00-05:30");
  auto utc = FixedZone(0).At(wall);
  EXPECT_EQ(FormatRFC3339(*utc), "2024-05-10T14:30:00Z");
  EXPECT_EQ(utc->UnixSeconds(), 1715351400);
}

TEST(TimeZoneTest, LocalZoneAgreesWithTheMachineClock) {
  // Whatever the machine's zone, a reading of its local clock maps back to the same instant.
  for (int64_t unix : {int64_t{1715351400}, int64_t{1704067199}, int64_t{1720000000}}) {
    // The three instants lie in May, in the last second of 2023 UTC and in July, so many zones
    // with daylight saving are tried under both offsets.
    Time local = Time::FromSystemLocal(Time::Unix(unix, 0).ToSystem());
    Time::Civil c = local.ToCivil();
    auto back = LocalZone().At(WallClock{c.year, c.month, c.day, c.hour, c.minute, c.second});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, local) << unix;
  }
}

TEST(TimeZoneTest, LoadLocationKnowsLocalAndUTC) {
  auto local = LoadLocation("Local");
  ASSERT_TRUE(local);
  // The type is checked because the offset it would give differs between machines.
  EXPECT_NE(dynamic_cast<const LocalZone*>(local->get()), nullptr);
  auto utc = LoadLocation("UTC");
  ASSERT_TRUE(utc);
  EXPECT_EQ(FormatRFC3339(*(*utc)->At(WallClock{2024, 1, 1, 0, 0, 0})), "2024-01-01T00:00:00Z");
  auto other = LoadLocation("Mars/Olympus");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unknown time zone Mars/Olympus");
}

}  // namespace
}  // namespace plovet::sched
