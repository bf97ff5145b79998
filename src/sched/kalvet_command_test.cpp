/*
 * Pins down the exact texts and numbers exchanged with the schedule manager tool, without running
 * it. The masks, formats and day arithmetic are compared with worked values, the next-try answer
 * is first located and then parsed, and the last test covers schedules that must be refused. Most
 * tests walk a table of cases and print the input on a mismatch; error messages are compared in
 * full, so rewording one in the code means changing it here too.
 */
#include "sched/kalvet_command.h"

#include <gtest/gtest.h>

namespace plovet::sched {
namespace {

TEST(KalvetMaskTest, MarksTheValuesNotChosen) {
  EXPECT_EQ(DaysMask({}), 128u);
  EXPECT_EQ(DaysMask({Monday, Tuesday, Wednesday, Thursday, Friday}), 193u);
  EXPECT_EQ(DaysMask({Sunday}), 254u);
  // Saturday is bit 6 and Sunday bit 0, together 65, and 255 - 65 = 190; the order of the list
  // does not matter.
  EXPECT_EQ(DaysMask({Saturday, Sunday}), 190u);
  EXPECT_EQ(DaysMask({static_cast<Weekday>(7)}), 127u);  // beyond the week, still inside 8 bits
  // Neither value lies within 0 to 31, so no bit is chosen and all 8 stay set, unlike the empty
  // list above, which chooses every day.
  EXPECT_EQ(DaysMask({static_cast<Weekday>(-1), static_cast<Weekday>(40)}), 255u);

  EXPECT_EQ(WeeksMask({}), 224u);
  EXPECT_EQ(WeeksMask({1}), 254u);
  // Weeks count from 1, so 2 and 4 are bits 1 and 3, together 10, and 255 - 10 = 245.
  EXPECT_EQ(WeeksMask({2, 4}), 245u);
  EXPECT_EQ(WeeksMask({0, 33}), 255u);

  EXPECT_EQ(MonthdaysMask({}), 0u);
  EXPECT_EQ(MonthdaysMask({1}), 4294967294u);
  // Day 32 is bit 31, the highest one; clearing it leaves 2^31 - 1.
  EXPECT_EQ(MonthdaysMask({32}), 2147483647u);
  EXPECT_EQ(MonthdaysMask({1, 15}), 0xFFFFFFFFu & ~(1u | 1u << 14));
  EXPECT_EQ(MonthdaysMask({0, 33}), 4294967295u);

  EXPECT_EQ(MonthsMask({}), 0u);
  EXPECT_EQ(MonthsMask({1}), 4094u);
  EXPECT_EQ(MonthsMask({12}), 2047u);
  EXPECT_EQ(MonthsMask({1, 13, 32}), 4094u | 1u << 12 | 1u << 31);  // values past December stay set
}

TEST(KalvetTextTest, TimesDatesAndTheDayBeforeTheEnd) {
  EXPECT_EQ(FormatKalvetTime({7, 5, 0}), "7:05:00");
  EXPECT_EQ(FormatKalvetTime({18, 30, 9}), "18:30:09");
  EXPECT_EQ(FormatKalvetDate({5, 2, 2024}), "5.02.2024");
  EXPECT_EQ(FormatKalvetDate({31, 12, 2024}), "31.12.2024");

  struct Case {
    DayOfYear to, want;
  };
  // The cases cross a leap and a common February and a year's end. 31 February 2023 first runs on
  // to 3 March, so its day before is 2 March.
  const Case cases[] = {
      {{1, 3, 2024}, {29, 2, 2024}},  {{1, 3, 2023}, {28, 2, 2023}}, {{1, 1, 2025}, {31, 12, 2024}},
      {{31, 4, 2024}, {30, 4, 2024}}, {{31, 2, 2023}, {2, 3, 2023}}, {{15, 6, 2024}, {14, 6, 2024}},
  };
  for (const auto& c : cases) EXPECT_EQ(DayBefore(c.to), c.want) << Format(c.to);
}

TEST(KalvetNextTryTest, FindsTheFirstLineWithOneMarker) {
  struct Case {
    const char* output;
    std::optional<std::string> want;
  };
  // Line order decides before the kind of marker does, matching is case-sensitive, and a carriage
  // return stays part of the text.
  const Case cases[] = {
      {"Task X\nNext try: 10.05.2024 14:30:00\n", "10.05.2024 14:30:00"},
      {"Computed next try: 11.05.2024 1:00:00\nNext try: 10.05.2024 14:30:00", "11.05.2024 1:00:00"},
      {"Next try: 10.05.2024 14:30:00\nComputed next try: 11.05.2024 1:00:00", "10.05.2024 14:30:00"},
      // A line holding the marker twice gives nothing; the next line decides.
      {"Next try: a Next try: b\nNext try: 12.05.2024 9:00:00\n", "12.05.2024 9:00:00"},
      {"next try: 10.05.2024 14:30:00\n", std::nullopt},
      {"", std::nullopt},
      {"Next try: 10.05.2024 14:30:00\r\n", "10.05.2024 14:30:00\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(FindNextTryText(c.output), c.want) << c.output;
}

TEST(KalvetNextTryTest, ParsesStrictlyInTheGivenZone) {
  // The offset is in seconds. Parsing keeps the clock time as written and only attaches the zone,
  // hence the same hour with +02:00 below.
  const FixedZone plus_two(2 * 3600);
  const std::pair<const char*, const char*> ok[] = {
      {"10.05.2024 14:30:00", "2024-05-10T14:30:00+02:00"},
      {"29.02.2024 7:05:09", "2024-02-29T07:05:09+02:00"},
      {"01.01.2025 00:00:00", "2025-01-01T00:00:00+02:00"},
  };
  for (const auto& [text, want] : ok) {
    auto t = ParseNextTry(text, plus_two);
    ASSERT_TRUE(t) << text << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339(*t), want);
  }
  // Two message forms appear: a field that cannot be read names the layout and the unread tail,
  // while a value out of range or leftover text names just the input. The carriage return that
  // FindNextTryText keeps is refused here as extra text.
  const std::pair<const char*, const char*> bad[] = {
      {"5.05.2024 14:30:00",
       R"(parsing time "5.05.2024 14:30:00" as "02.01.2006 15:04:05": cannot parse "5.05.2024 14:30:00" as "02")"},
      {"10.05.2024 14:30:00\r", R"(parsing time "10.05.2024 14:30:00\r": extra text: "\r")"},
      {"31.04.2024 14:30:00", R"(parsing time "31.04.2024 14:30:00": day out of range)"},
      {"29.02.2023 14:30:00", R"(parsing time "29.02.2023 14:30:00": day out of range)"},
      {"00.05.2024 14:30:00", R"(parsing time "00.05.2024 14:30:00": day out of range)"},
      {"10.13.2024 14:30:00", R"(parsing time "10.13.2024 14:30:00": month out of range)"},
      {"10.05.2024 24:00:00", R"(parsing time "10.05.2024 24:00:00": hour out of range)"},
      {"10.05.2024 14:60:00", R"(parsing time "10.05.2024 14:60:00": minute out of range)"},
      {"10.05.2024 14:30:5",
       R"(parsing time "10.05.2024 14:30:5" as "02.01.2006 15:04:05": cannot parse "5" as "05")"},
      {"10.05.24 14:30:00",
       R"(parsing time "10.05.24 14:30:00" as "02.01.2006 15:04:05": cannot parse "24 14:30:00" as "2006")"},
      {"10.05.2024  14:30:00",
       R"(parsing time "10.05.2024  14:30:00" as "02.01.2006 15:04:05": cannot parse " 14:30:00" as "15")"},
      {"10/05/2024 14:30:00",
       R"(parsing time "10/05/2024 14:30:00" as "02.01.2006 15:04:05": cannot parse "/05/2024 14:30:00" as ".")"},
      {"", R"(parsing time "" as "02.01.2006 15:04:05": cannot parse "" as "02")"},
  };
  for (const auto& [text, want] : bad) {
    auto t = ParseNextTry(text, plus_two);
    // Has to stop the test on a parsed time, because the next line reads the error.
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().message(), want);
  }
}

TEST(KalvetRegistrationTest, RefusesSchedulesItCannotWrite) {
  // Alarms.Time stays unset, so the refusal comes before the type is looked at.
  Schedule no_alarm;
  no_alarm.Type = "daily";
  Schedule no_time;
  no_time.Type = "monthly";
  // The alarm exists but its RepeatAt list is empty, which gets past the first check and fails in
  // SingleTime.
  no_time.Alarms.Time = TimeAlarm{};
  Schedule bad_interval;
  bad_interval.Type = "hourly";
  bad_interval.Alarms.Time = TimeAlarm{};
  bad_interval.Alarms.Time->RepeatEvery = Duration{"weeks", 1};
  // Copied from the case above so that the missing interval is the sole difference between the
  // two.
  Schedule no_interval = bad_interval;
  no_interval.Alarms.Time->RepeatEvery.reset();
  const std::pair<Schedule, const char*> cases[] = {
      {no_alarm, "schedule has no time alarm"},
      {no_time, "monthly schedule has no RepeatAt time"},
      {bad_interval, "invalid RepeatEvery of hourly schedule: duration type \"weeks\" has no value in seconds"},
      {no_interval, "hourly schedule has no RepeatEvery"},
  };
  for (const auto& [schedule, want] : cases) {
    auto args = RegistrationArgs(schedule, "ID", "CMD");
    ASSERT_FALSE(args) << want;
    EXPECT_EQ(args.error().message(), want);
  }
}

}  // namespace
}  // namespace plovet::sched
