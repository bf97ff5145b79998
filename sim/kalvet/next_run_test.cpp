/*
 * Runs NextRun on a table of tasks and clock times and compares the result with the expected run,
 * or with none. Tasks are built through ApplySetting from the same text settings the tool takes,
 * so the table exercises the parsing of the masks as well.
 */
#include "sim/kalvet/next_run.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace plovet::kalvetsim {
namespace {

// A refused setting fails the test and names the pair, but the remaining ones are still applied.
KalvetTask Task(std::initializer_list<std::pair<const char*, const char*>> settings) {
  KalvetTask task;
  for (const auto& [key, value] : settings) EXPECT_FALSE(ApplySetting(task, key, value)) << key << "=" << value;
  return task;
}

LocalDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return {y, mo, d, h, mi, s}; }

TEST(NextRunTest, FindsTheFirstRunAfterNow) {
  struct Case {
    const char* name;
    // In the masks a set bit excludes. 193 drops Sunday and Saturday, 253 keeps only Monday, 245
    // keeps weeks 2 and 4, and 4294950910 leaves just bits 0 and 14 clear, the 1st and the 15th.
    KalvetTask task;
    // A clock equal to a run time must give the following run: 7:05:00 on 10 May leads to 11 May.
    LocalDateTime now;
    std::optional<LocalDateTime> want;
  };
  const std::pair<const char*, const char*> on[] = {{"time", "on"}, {"enabled", "on"}};
  // Switches on the time trigger and the task, both of which NextRun requires. The disabled case
  // does without this helper and turns on only the trigger.
  auto with_on = [&](KalvetTask t) {
    for (const auto& [k, v] : on) EXPECT_FALSE(ApplySetting(t, k, v));
    return t;
  };
  // 2024-05-10 is a Friday.
  const Case cases[] = {
      {"daily later today", with_on(Task({{"type", "weekly"}, {"time", "14:30:00"}, {"weeklydays", "128"}})),
       At(2024, 5, 10, 9), At(2024, 5, 10, 14, 30)},
      {"daily time already passed", with_on(Task({{"type", "weekly"}, {"time", "7:05:00"}, {"weeklydays", "128"}})),
       At(2024, 5, 10, 7, 5), At(2024, 5, 11, 7, 5)},
      {"weekend only skips to Saturday",
       with_on(Task({{"type", "weekly"}, {"time", "22:00:00"}, {"weeklydays", "190"}})), At(2024, 5, 10, 23),
       At(2024, 5, 11, 22)},
      {"hourly window on workdays",
       with_on(Task({{"type", "weekly"}, {"timeInterval", "7200"}, {"weeklydays", "193"}, {"time", "8:00:00"},
                     {"endTime", "18:30:00"}})),
       At(2024, 5, 10, 18), At(2024, 5, 13, 8)},
      {"hourly inside the window", with_on(Task({{"type", "weekly"}, {"timeInterval", "7200"}, {"time", "8:00:00"}})),
       At(2024, 5, 10, 9, 59, 59), At(2024, 5, 10, 10)},
      {"second and fourth Monday",
       with_on(Task({{"type", "monthlydow"}, {"time", "6:00:00"}, {"monthlydowDays", "253"},
                     {"monthlydowWeeks", "245"}, {"monthlydowMonths", "0"}})),
       At(2024, 5, 14), At(2024, 5, 27, 6)},
      {"1st and 15th of January",
       with_on(Task({{"type", "monthlydate"}, {"time", "1:00:00"}, {"monthlydateDays", "4294950910"},
                     {"monthlydateMonths", "4094"}})),
       At(2024, 1, 2), At(2024, 1, 15, 1)},
      {"32nd is the last day of the month",
       with_on(Task({{"type", "monthlydate"}, {"time", "0:00:00"}, {"monthlydateDays", "2147483647"}})),
       At(2024, 2, 1), At(2024, 2, 29)},
      {"waits for begin", with_on(Task({{"type", "weekly"}, {"time", "12:00:00"}, {"begin", "5.02.2024"}})),
       At(2024, 1, 1), At(2024, 2, 5, 12)},
      {"after end never", with_on(Task({{"type", "weekly"}, {"time", "12:00:00"}, {"end", "29.02.2024"}})),
       At(2024, 2, 29, 12), std::nullopt},
      {"disabled never", Task({{"type", "weekly"}, {"time", "12:00:00"}, {"time", "on"}}), At(2024, 1, 1),
       std::nullopt},
      {"no type never", with_on(Task({{"time", "12:00:00"}})), At(2024, 1, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextRun(c.task, c.now), c.want) << c.name;
  }
}

}  // namespace
}  // namespace plovet::kalvetsim
