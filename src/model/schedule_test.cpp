/*
 * Checks which schedule wins the search for the earliest run time, and the text form of a
 * schedule.
 */
#include "model/schedule.h"

#include <gtest/gtest.h>

namespace plovet::model {
namespace {

TEST(ScheduleTest, MinNextRunTimeSkipsBadTextsAndKeepsZone) {
  // 12:00 at +02:00 is 10:00 UTC, so "3" and "4" tie ahead of "1"; the zone in the formatted
  // result shows which was kept.
  std::vector<Schedule> schedules = {
      {.ID = "1", .NextRunTime = "2030-01-02T00:00:00Z"},
      {.ID = "2", .NextRunTime = "not a time"},
      {.ID = "3", .NextRunTime = "2030-01-01T12:00:00+02:00"},
      {.ID = "4", .NextRunTime = "2030-01-01T10:00:00Z"},  // same instant, later in the list
  };
  auto min = MinNextRunTime(schedules);
  ASSERT_TRUE(min);
  EXPECT_EQ(FormatRFC3339(*min), "2030-01-01T12:00:00+02:00");
  EXPECT_FALSE(MinNextRunTime({}));
  EXPECT_FALSE(MinNextRunTime({{.NextRunTime = ""}, {.NextRunTime = "x"}}));
}

TEST(ScheduleTest, String) {
  Schedule s{.ID = "s", .ApplicationID = "a", .ContextID = "c", .PolicyID = "p", .NextRunTime = "t"};
  EXPECT_EQ(s.String(), "(ScheduleID: s, ApplicationID: a, NextRunTime: t)");
}

}  // namespace
}  // namespace plovet::model
