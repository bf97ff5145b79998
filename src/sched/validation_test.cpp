/*
 * Feeds JSON text through UniversalSchedule's reader and compares failure texts, so the wording
 * and the order of the checks are both pinned. CauseFor strips the outer part of the message,
 * which lets the big table state just the inner cause. The list and date checks are also called
 * directly, with values built in C++. An empty text stands for a pass.
 */
#include "sched/validation.h"

#include <gtest/gtest.h>

#include "sched/universal_schedule.h"

namespace plovet::sched {
namespace {

// The documents of a unit's "schedules" value, read the way the scheduling client reads them.
std::vector<Schedule> Documents(const std::string& schedulesJSON) {
  // GetV1 does not look at the version, so the 1 here just completes the value. Reading errors are
  // dropped, and text that is not valid JSON comes back as an empty list.
  return UniversalSchedule{schedulesJSON, 1}.GetV1();
}

// The cause of the failure of a single document with this type and time alarm ("" = passes).
std::string CauseFor(const std::string& type, const std::string& timeAlarm) {
  const std::string doc = R"({"type": ")" + type + R"(", "alarms": {"time": )" + timeAlarm + "}}";
  auto docs = Documents("[" + doc + "]");
  EXPECT_EQ(docs.size(), 1u) << doc;
  Error err = validateGetSchedulesResponse(docs);
  if (!err) return "";
  // The prefix is rebuilt with Format from the document just read, so the cases need not repeat
  // its long dump; substr then leaves the cause alone.
  const std::string prefix = "validation of Schedule failed (" + Format(docs.front()) + "): ";
  EXPECT_TRUE(err.message().starts_with(prefix)) << err.message();
  return err.message().substr(prefix.size());
}

TEST(ValidationTest, AnswersWithoutDocumentsFail) {
  // An empty list, null, no text, an object, a number and cut-off JSON all end as no documents, so
  // they share one message.
  for (const char* value : {"[]", "null", "", R"({"type": "daily"})", "5", "[1"}) {
    EXPECT_EQ(validateGetSchedulesResponse(Documents(value)).message(), "no schedules in response") << value;
  }
}

TEST(ValidationTest, TheFailingDocumentAndTheCauseAreNamed) {
  // The first document is valid and the second has hour 25, so the message must show the second
  // one's dump.
  auto docs = Documents(R"([{"type": "daily", "alarms": {"time": {"repeat_at": [{"hour": 7}]}}},
                            {"type": "daily", "alarms": {"time": {"repeat_at": [{"hour": 25}]}}}])");
  ASSERT_EQ(docs.size(), 2u);
  // Members missing from the JSON show up in the dump as nil, an empty list or a default, which is
  // why hour 25 alone prints as 25 0 0.
  EXPECT_EQ(validateGetSchedulesResponse(docs).message(),
            "validation of Schedule failed ({<nil> {{{[] [] [] [] <nil> <nil>} <nil> [{25 0 0}] <nil> false <nil> "
            "<nil> false false} <nil> <nil> <nil> <nil> <nil> <nil>} <nil> false daily}): invalid DailySchedule: "
            "invalid RepeatAt (invalid TimeOfDay {25 0 0})");
}

TEST(ValidationTest, ScheduleKindsAndTheirRules) {
  struct Case {
    const char* name;
    std::string type;
    std::string alarm;
    std::string cause;
  };
  // A fragment without braces, so a case can add more members after it before closing the object.
  const std::string at7 = R"("repeat_at": [{"hour": 7, "minute": 5}])";
  // Some cases carry two faults to fix which one is reported. In "monthly dates before days",
  // Monthdays holds a 0 and DateFrom has day 0, and the date wins because it is checked earlier.
  // In "monthly day zero", the list 5, 0, 33 reports the 0, the first bad value in list order. The
  // hourly pair mon and MON shows weekday names read without regard to case, both becoming 1,
  // while the schedule type Daily is refused. Months of 0 and 99 pass, since the validation does
  // not look at that list.
  const Case cases[] = {
      {"unknown type", "yearly", "{" + at7 + "}", "invalid Schedule type: yearly"},
      {"empty type", "", "{" + at7 + "}", "invalid Schedule type: "},
      {"type in capitals", "Daily", "{" + at7 + "}", "invalid Schedule type: Daily"},
      {"no time alarm", "daily", "null", "invalid Schedule: no TimeAlarm"},

      {"hourly without windows", "hourly", R"({"repeat_every": {"type": "hours", "count": 2}})", ""},
      {"hourly with unknown unit passes", "hourly", R"({"repeat_every": {"type": "weeks", "count": -1}})", ""},
      {"hourly without repeat", "hourly", "{}",
       "invalid Schedule: RepeatEvery field is mandatory for hourly schedule"},
      {"hourly bad from", "hourly",
       R"({"repeat_every": {"type": "hours", "count": 1}, "time_from": {"hour": 23, "minute": 59, "second": 60}})",
       "invalid TimeFrom field (invalid TimeOfDay {23 59 60})"},
      {"hourly bad to", "hourly", R"({"repeat_every": {"type": "hours", "count": 1}, "time_to": {"hour": -1}})",
       "invalid TimeTo field (invalid TimeOfDay {-1 0 0})"},
      {"hourly weekdays unprefixed", "hourly",
       R"({"repeat_every": {"type": "hours", "count": 1}, "weekdays": ["mon", "MON"]})",
       "invalid Weekdays field: repeating values are not allowed [1 1]"},
      {"hourly dates unprefixed", "hourly",
       R"({"repeat_every": {"type": "hours", "count": 1}, "date_from": {"day": 1, "month": 1, "year": 1999}})",
       "invalid DateFrom (invalid DayOfYear {1 1 1999})"},

      {"daily", "daily", "{" + at7 + "}", ""},
      {"daily two times", "daily", R"({"repeat_at": [{"hour": 7}, {"hour": 8}]})",
       "invalid DailySchedule: RepeatAt must have exactly one element, have 2"},
      {"daily no time", "daily", "{}", "invalid DailySchedule: RepeatAt must have exactly one element, have 0"},
      {"daily bad minute", "daily", R"({"repeat_at": [{"hour": 7, "minute": 60}]})",
       "invalid DailySchedule: invalid RepeatAt (invalid TimeOfDay {7 60 0})"},
      {"daily weekdays", "daily", "{" + at7 + R"(, "weekdays": ["sun", "sun"]})",
       "invalid DailySchedule (invalid Weekdays field: repeating values are not allowed [0 0])"},
      {"daily dates", "daily",
       "{" + at7 + R"(, "date_to": {"day": 32, "month": 1, "year": 2024}})",
       "invalid DailySchedule (invalid DateTo (invalid DayOfYear {32 1 2024}))"},
      {"weekly two days", "weekly", "{" + at7 + R"(, "weekdays": ["sat", "sun"]})", ""},
      {"weekly no time", "weekly", "{}", "invalid WeeklySchedule: RepeatAt must have exactly one element, have 0"},
      {"weekly bad time", "weekly", R"({"repeat_at": [{"hour": 24}]})",
       "invalid WeeklySchedule: invalid RepeatAt (invalid TimeOfDay {24 0 0})"},
      {"weekly too many weekdays", "weekly",
       "{" + at7 + R"(, "weekdays": ["sun","mon","tue","wed","thu","fri","sat","sun"]})",
       "invalid WeeklySchedule (invalid Weekdays field: list is too long [0 1 2 3 4 5 6 0])"},

      {"monthly by days", "monthly", "{" + at7 + R"(, "monthdays": [1, 32], "months": [0, 99]})", ""},
      {"monthly by weeks", "monthly", "{" + at7 + R"(, "weekdays": ["mon"], "weeks": [2, 4]})", ""},
      {"monthly two times", "monthly", R"({"repeat_at": [{"hour": 1}, {"hour": 2}]})",
       "invalid MonthlySchedule: RepeatAt must have exactly one element, have 2"},
      {"monthly bad time", "monthly", R"({"repeat_at": [{"hour": 1, "second": -1}]})",
       "invalid MonthlySchedule: invalid RepeatAt (invalid TimeOfDay {1 0 -1})"},
      {"monthly days and weekdays", "monthly", "{" + at7 + R"(, "monthdays": [1], "weekdays": ["mon"]})",
       "invalid MonthlySchedule: have Monthdays and (Weeks or Weekdays)"},
      {"monthly days and weeks", "monthly", "{" + at7 + R"(, "monthdays": [1], "weeks": [1]})",
       "invalid MonthlySchedule: have Monthdays and (Weeks or Weekdays)"},
      {"monthly day zero", "monthly", "{" + at7 + R"(, "monthdays": [5, 0, 33]})",
       "invalid MonthlySchedule (invalid Monthdays field: invalid value in list: 0)"},
      {"monthly repeated day", "monthly", "{" + at7 + R"(, "monthdays": [3, 3]})",
       "invalid MonthlySchedule (invalid Monthdays field: repeating values are not allowed [3 3])"},
      {"monthly weeks range", "monthly", "{" + at7 + R"(, "weeks": [6]})",
       "invalid MonthlySchedule (invalid Weeks field: invalid value in list: 6)"},
      {"monthly weeks long", "monthly", "{" + at7 + R"(, "weeks": [1, 2, 3, 4, 5, 1]})",
       "invalid MonthlySchedule (invalid Weeks field: list is too long [1 2 3 4 5 1])"},
      {"monthly repeated week", "monthly", "{" + at7 + R"(, "weeks": [2, 2]})",
       "invalid MonthlySchedule (invalid Weeks field: repeating values are not allowed [2 2])"},
      {"monthly weekdays before weeks", "monthly", "{" + at7 + R"(, "weekdays": ["mon", "mon"], "weeks": [9]})",
       "invalid MonthlySchedule (invalid Weekdays field: repeating values are not allowed [1 1])"},
      {"monthly dates before days", "monthly",
       "{" + at7 + R"(, "monthdays": [0], "date_from": {"day": 0, "month": 1, "year": 2024}})",
       "invalid MonthlySchedule (invalid DateFrom (invalid DayOfYear {0 1 2024}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(CauseFor(c.type, c.alarm), c.cause) << c.name;
}

TEST(ValidationTest, ListChecksReportTheFirstOutOfRangeValueBeforeRepeats) {
  using validation::validateMonthdays;
  using validation::validateWeekdays;
  EXPECT_FALSE(validateWeekdays({}));
  EXPECT_FALSE(validateWeekdays({Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday}));
  // The repeated Monday comes first, yet the 7 is reported; the cast is needed to get a value past
  // Saturday.
  EXPECT_EQ(validateWeekdays({Monday, Monday, static_cast<Weekday>(7)}).message(),
            "invalid Weekdays field: invalid value in list: 7");
  std::vector<int64_t> all(32);
  for (int i = 0; i < 32; ++i) all[static_cast<size_t>(i)] = i + 1;
  EXPECT_FALSE(validateMonthdays(all));
  // The list already holds 1 to 32, its full length, so this entry is both one too many and a
  // repeat of 1; the length is reported.
  all.push_back(1);
  EXPECT_TRUE(validateMonthdays(all).message().starts_with("invalid Monthdays field: list is too long [1 2 3 "));
}

TEST(ValidationTest, EffectiveDates) {
  struct Case {
    std::optional<DayOfYear> from;
    std::optional<DayOfYear> to;
    std::string error;
  };
  // DayOfYear lists day, month, year, so 10, 5, 2024 is the tenth of May. The pairs step through
  // equal dates, then a smaller day, month and year, then a passing turn of the year. With both
  // dates bad, DateFrom is reported. The years 2000 and 1999 sit on either side of the lower
  // limit.
  const Case cases[] = {
      {DayOfYear{10, 5, 2024}, DayOfYear{10, 5, 2024}, ""},
      {DayOfYear{10, 5, 2024}, DayOfYear{9, 5, 2024}, "DateTo {9 5 2024} day is less than DateFrom {10 5 2024}"},
      {DayOfYear{10, 5, 2024}, DayOfYear{30, 4, 2024}, "DateTo {30 4 2024} month is less than DateFrom {10 5 2024}"},
      {DayOfYear{10, 5, 2024}, DayOfYear{31, 12, 2023},
       "DateTo {31 12 2023} year is less than DateFrom {10 5 2024}"},
      {DayOfYear{31, 12, 2023}, DayOfYear{1, 1, 2024}, ""},
      {DayOfYear{31, 2, 2024}, std::nullopt, ""},
      {std::nullopt, DayOfYear{1, 13, 2024}, "invalid DateTo (invalid DayOfYear {1 13 2024})"},
      {DayOfYear{1, 0, 2024}, DayOfYear{0, 1, 1999}, "invalid DateFrom (invalid DayOfYear {1 0 2024})"},
      {DayOfYear{1, 1, 2000}, std::nullopt, ""},
      {DayOfYear{1, 1, 1999}, std::nullopt, "invalid DateFrom (invalid DayOfYear {1 1 1999})"},
  };
  for (const auto& c : cases) {
    Calendar calendar;
    calendar.DateFrom = c.from;
    calendar.DateTo = c.to;
    // message() of a passing check is empty, so one comparison covers both outcomes.
    EXPECT_EQ(validation::validateEffectiveDates(calendar).message(), c.error);
  }
}

}  // namespace
}  // namespace plovet::sched
