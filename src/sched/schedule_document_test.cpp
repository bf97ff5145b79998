/*
 * Checks how schedule documents are read from JSON, written back and shown as text, together with
 * the weekday and duration helpers. One large document, kFullDocument, feeds both the
 * member-by-member reading test and the round trip, so a change to it touches both. Tests of
 * failed reads look at the returned error and also at the value left behind, because a read that
 * reports an error can still have filled part of its target. Some tests read twice into the same
 * object on purpose, to show what a second document changes and what it leaves alone.
 */
#include "sched/schedule_document.h"

#include <gtest/gtest.h>

namespace plovet::sched {
namespace {

TEST(WeekdayTest, NamesReadInAnyCaseAndUnknownNamesFailWithTheLoweredText) {
  struct Case {
    std::string name;
    // Empty for a name that must be refused; `error` is compared only in that case.
    std::optional<Weekday> day;
    std::string error;
  };
  // Full names such as "monday" are refused, as only the three-letter forms count. The message
  // carries the lowered text, so "FRIDAY" is reported as "friday", and an empty name leaves a
  // message that ends in a blank.
  const Case cases[] = {
      {"sun", Sunday, ""},  {"MON", Monday, ""}, {"Mon", Monday, ""},
      {"sAt", Saturday, ""}, {"monday", {}, "unknown weekday monday"}, {"FRIDAY", {}, "unknown weekday friday"},
      {"", {}, "unknown weekday "},
  };
  for (const auto& c : cases) {
    auto got = WeekdayFromName(c.name);
    if (c.day) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, *c.day) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(WeekdayTest, OnlyZeroToSixHaveNames) {
  EXPECT_EQ(*WeekdayName(Sunday), "sun");
  EXPECT_EQ(*WeekdayName(Wednesday), "wed");
  EXPECT_EQ(*WeekdayName(Saturday), "sat");
  // Weekday has int64_t as its fixed underlying type, so casting 7 or -1 is well defined and the
  // number arrives unchanged in the message.
  EXPECT_EQ(WeekdayName(static_cast<Weekday>(7)).error().message(), "unknown weekday 7");
  EXPECT_EQ(WeekdayName(static_cast<Weekday>(-1)).error().message(), "unknown weekday -1");
}

TEST(DurationTest, AsSecondsKnowsFourLowerCaseUnits) {
  EXPECT_EQ(*Duration({"seconds", 5}).AsSeconds(), 5);
  EXPECT_EQ(*Duration({"minutes", 2}).AsSeconds(), 120);
  EXPECT_EQ(*Duration({"hours", 2}).AsSeconds(), 7200);
  EXPECT_EQ(*Duration({"days", 3}).AsSeconds(), 259200);
  // Units are matched exactly as written, unlike weekday names, so a capital letter is enough to
  // make the conversion fail.
  EXPECT_FALSE(Duration({"Hours", 2}).AsSeconds().has_value());
  EXPECT_FALSE(Duration({"weeks", 1}).AsSeconds().has_value());
  EXPECT_FALSE(Duration({"", 1}).AsSeconds().has_value());
  // A day is 86400 seconds, so half of INT64_MAX days cannot be held in int64_t. The result must
  // be an error and not a wrapped number.
  EXPECT_FALSE(Duration({"days", INT64_MAX / 2}).AsSeconds().has_value());
}

// Holds the unusual but accepted inputs next to the plain ones: monthday 32, weekday names in
// mixed case, a repeat_at entry without "second", an empty "system_shutdown" object, an event_id
// above the signed 32-bit range, and an unknown member at the end. "logoff" and
// "outside_time_interval" are left out so that absent parts can be checked too.
constexpr char kFullDocument[] = R"({
  "activation": {"timeout": {"type": "minutes", "count": 10}, "action": "run"},
  "alarms": {
    "time": {"monthdays": [1, 32], "weekdays": ["MON", "fri"], "weeks": [2], "months": [1, 12],
             "date_from": {"day": 5, "month": 2, "year": 2024}, "date_to": {"day": 1, "month": 3, "year": 2024},
             "rand_max_delay": {"type": "seconds", "count": 30}, "repeat_at": [{"hour": 7, "minute": 5}],
             "repeat_every": {"type": "hours", "count": 2}, "run_later": true,
             "time_from": {"hour": 8, "minute": 0, "second": 0}, "time_to": {"hour": 18, "minute": 30, "second": 15},
             "utc": true, "wake_on_lan": true},
    "logon": {"user_sid": "S-1", "any_user": true},
    "system_shutdown": {},
    "windows_event": {"log_name": "System", "event_source": "src", "event_type": 4, "event_id": 4000000000}
  },
  "conditions": {"host_port_available": {"Host": "h", "Port": 443}, "min_battery_level_percent": 20,
                 "not_on_wifi_networks": ["a", "b"],
                 "within_time_interval": {"time_from": {"hour": 1, "minute": 2, "second": 3},
                                          "time_to": {"hour": 4, "minute": 5, "second": 6},
                                          "days_of_week": ["sun"], "utc": true}},
  "prevent_sleep": true,
  "type": "daily",
  "unknown": [1, 2, 3]
})";

TEST(ScheduleDocumentTest, ReadsEveryPartOfADocument) {
  Schedule s;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the read
  // succeeded.
  ASSERT_FALSE(UnmarshalSchedule(kFullDocument, s));
  ASSERT_TRUE(s.Activation.has_value());
  EXPECT_EQ(s.Activation->Timeout, (Duration{"minutes", 10}));
  EXPECT_EQ(s.Activation->Action, "run");
  ASSERT_TRUE(s.Alarms.Time.has_value());
  const TimeAlarm& t = *s.Alarms.Time;
  EXPECT_EQ(t.Type(), "time");
  // Reading does not check calendar ranges: 32 is kept as it stands, and judging it is left to
  // whoever uses the document.
  EXPECT_EQ(t.Monthdays, (std::vector<int64_t>{1, 32}));
  EXPECT_EQ(t.Weekdays, (std::vector<Weekday>{Monday, Friday}));
  EXPECT_EQ(t.Weeks, (std::vector<int64_t>{2}));
  EXPECT_EQ(t.Months, (std::vector<Month>{1, 12}));
  EXPECT_EQ(t.DateFrom, (DayOfYear{5, 2, 2024}));
  EXPECT_EQ(t.DateTo, (DayOfYear{1, 3, 2024}));
  EXPECT_EQ(t.RandMaxDelay, (Duration{"seconds", 30}));
  // The entry gives hour 7 and minute 5; the missing second keeps its default of 0.
  EXPECT_EQ(t.RepeatAt, (std::vector<TimeOfDay>{{7, 5, 0}}));
  EXPECT_EQ(t.RepeatEvery, (Duration{"hours", 2}));
  EXPECT_TRUE(t.RunLater && t.UTC && t.WakeOnLAN);
  EXPECT_EQ(t.TimeFrom, (TimeOfDay{8, 0, 0}));
  EXPECT_EQ(t.TimeTo, (TimeOfDay{18, 30, 15}));
  EXPECT_EQ(s.Alarms.Logon, (LogonAlarm{"S-1", true}));
  // An alarm that is not mentioned stays empty, while "system_shutdown": {} counts as present
  // although it has no members. Presence alone carries the meaning there.
  EXPECT_FALSE(s.Alarms.Logoff.has_value());
  EXPECT_TRUE(s.Alarms.SystemShutdown.has_value());
  EXPECT_EQ(s.Alarms.WindowsEvent, (WindowsEventAlarm{"System", "src", 4, 4000000000u}));
  ASSERT_TRUE(s.Conditions.has_value());
  EXPECT_EQ(s.Conditions->HostPortAvailable, (HostPort{"h", 443}));
  EXPECT_EQ(s.Conditions->MinBatteryLevelPercent, 20);
  EXPECT_EQ(s.Conditions->NotOnWifiNetworks, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(s.Conditions->WithinTimeInterval.has_value());
  EXPECT_EQ(s.Conditions->WithinTimeInterval->DaysOfWeek, (std::vector<Weekday>{Sunday}));
  EXPECT_EQ(s.Conditions->WithinTimeInterval->TimeTo, (TimeOfDay{4, 5, 6}));
  EXPECT_FALSE(s.Conditions->OutsideTimeInterval.has_value());
  EXPECT_TRUE(s.PreventSleep);
  EXPECT_EQ(s.Type, "daily");
}

// Compares the values and not the two texts, which differ: "MON" is written as "mon", the unknown
// member is gone, and absent parts appear as null.
TEST(ScheduleDocumentTest, WritingAndReadingAgainGivesTheSameDocument) {
  Schedule s;
  ASSERT_FALSE(UnmarshalSchedule(kFullDocument, s));
  auto json = MarshalSchedule(s);
  ASSERT_TRUE(json.has_value()) << json.error().message();
  EXPECT_NE(json->find(R"("weekdays":["mon","fri"])"), std::string::npos) << *json;
  // The calendar members sit directly in the "time" object, with no nested object for the base
  // struct.
  EXPECT_NE(json->find(R"("alarms":{"time":{"monthdays":[1,32])"), std::string::npos) << *json;
  EXPECT_NE(json->find(R"("logoff":null)"), std::string::npos) << *json;
  Schedule again;
  ASSERT_FALSE(UnmarshalSchedule(*json, again));
  EXPECT_EQ(again, s);
}

TEST(ScheduleDocumentTest, WritingFailsForAWeekdayWithoutName) {
  Schedule s;
  s.Alarms.Time.emplace();
  // Monday has a name and 9 has none. One such element fails the whole writing; it is not dropped
  // from the list.
  s.Alarms.Time->Weekdays = {Monday, static_cast<Weekday>(9)};
  EXPECT_EQ(MarshalSchedule(s).error().message(), "unknown weekday 9");
}

// The text holds three wrong values: a number for "type", a string for "hour" and a fraction in
// "weeks". The error names "type", the first one met, yet "prevent_sleep" and the alarms after it
// are still read.
TEST(ScheduleDocumentTest, MembersOfTheWrongTypeAreSkippedAndTheRestIsRead) {
  Schedule s;
  Error err = UnmarshalSchedule(
      R"({"type": 5, "prevent_sleep": true, "alarms": {"time": {"repeat_at": [{"hour": "7"}, {"hour": 9}],
          "weeks": [1.5, 2]}}})",
      s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "json: cannot unmarshal number into Go struct field Schedule.type of type string");
  EXPECT_EQ(s.Type, "");
  EXPECT_TRUE(s.PreventSleep);
  ASSERT_TRUE(s.Alarms.Time.has_value());
  // A bad member does not remove its list element. {"hour": "7"} leaves {0, 0, 0} in first place
  // and 1.5 leaves a 0, so later elements keep their positions.
  EXPECT_EQ(s.Alarms.Time->RepeatAt, (std::vector<TimeOfDay>{{0, 0, 0}, {9, 0, 0}}));
  EXPECT_EQ(s.Alarms.Time->Weeks, (std::vector<int64_t>{0, 2}));

  Schedule w;
  // 300 does not fit uint8_t and -1 does not fit uint32_t. Both fields stay 0 and are not wrapped
  // (300 would become 44), while the windows_event part itself is present. The next read shows
  // that the largest values, 255 and 4294967295, are accepted.
  EXPECT_TRUE(UnmarshalSchedule(R"({"alarms": {"windows_event": {"event_type": 300, "event_id": -1}}})", w));
  EXPECT_EQ(w.Alarms.WindowsEvent, (WindowsEventAlarm{}));
  EXPECT_FALSE(UnmarshalSchedule(R"({"alarms": {"windows_event": {"event_type": 255, "event_id": 4294967295}}})", w));
  EXPECT_EQ(w.Alarms.WindowsEvent, (WindowsEventAlarm{"", "", 255, 4294967295u}));
}

// The order of members in the text decides the outcome: "type" comes before the bad weekday and is
// kept, "prevent_sleep" comes after it and is not reached.
TEST(ScheduleDocumentTest, AnUnknownWeekdayStopsTheReading) {
  Schedule s;
  Error err = UnmarshalSchedule(R"({"type": "weekly", "alarms": {"time": {"weekdays": ["mon", "monday"]}},
                                    "prevent_sleep": true})",
                                s);
  EXPECT_EQ(err.message(), "unknown weekday monday");
  EXPECT_EQ(s.Type, "weekly");
  EXPECT_FALSE(s.PreventSleep);

  // A weekday that is not a string fails with a message that names no field, unlike the wrong type
  // of an ordinary member.
  err = UnmarshalSchedule(R"({"alarms": {"time": {"weekdays": [1]}}})", s);
  EXPECT_EQ(err.message(), "json: cannot unmarshal number into Go value of type string");
}

TEST(ScheduleDocumentTest, NullsLeaveValuesAndEmptyOptionalParts) {
  Schedule s;
  ASSERT_FALSE(UnmarshalSchedule(R"({"type": "daily", "alarms": {"time": {"time_from": {"hour": 1}}}})", s));
  // Reads over the result of the first document. A null leaves the plain string "daily" as it was
  // but empties the optional time_from; "time" stays present because an object was given for it.
  ASSERT_FALSE(UnmarshalSchedule(R"({"type": null, "alarms": {"time": {"time_from": null}}})", s));
  EXPECT_EQ(s.Type, "daily");
  ASSERT_TRUE(s.Alarms.Time.has_value());
  EXPECT_FALSE(s.Alarms.Time->TimeFrom.has_value());
}

TEST(ScheduleDocumentTest, ListsReadWhatTheyCan) {
  std::vector<Schedule> list;
  EXPECT_FALSE(UnmarshalSchedules(R"([{"type": "daily"}, {"type": "hourly"}])", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Type, "hourly");

  std::vector<Schedule> notAList;
  EXPECT_TRUE(UnmarshalSchedules(R"({"type": "daily"})", notAList));
  EXPECT_TRUE(notAList.empty());
  // Both elements are complete and just the closing bracket is missing, yet nothing is kept: a
  // syntax error leaves the list empty.
  std::vector<Schedule> broken;
  EXPECT_TRUE(UnmarshalSchedules(R"([{"type": "daily"}, {"type": "daily"})", broken));
  EXPECT_TRUE(broken.empty());

  // Here the list keeps what was read up to the stop: the first document, and the second with the
  // "type" that came before its bad weekday. The third is not added.
  list.clear();
  EXPECT_EQ(UnmarshalSchedules(R"([{"type": "daily"}, {"type": "weekly", "alarms": {"time": {"weekdays": ["x"]}}},
                                  {"type": "hourly"}])",
                               list)
                .message(),
            "unknown weekday x");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Type, "weekly");
}

// Formatting does not validate, so hour 25 and 31 February come out as given; that lets an error
// text show the very value it complains about.
TEST(ScheduleDocumentTest, FormatWritesValuesTheWayErrorTextsShowThem) {
  EXPECT_EQ(Format(TimeOfDay{25, 0, 0}), "{25 0 0}");
  EXPECT_EQ(Format(DayOfYear{31, 2, 2020}), "{31 2 2020}");
  EXPECT_EQ(Format(std::vector<Weekday>{Monday, Monday}), "[1 1]");
  EXPECT_EQ(Format(std::vector<int64_t>{}), "[]");
  Schedule s;
  s.Type = "daily";
  s.Alarms.Time.emplace();
  s.Alarms.Time->RepeatAt = {{7, 5, 0}};
  s.Alarms.Time->Weekdays = {Sunday};
  // The opening braces are, from the outside in, Schedule, Alarms, TimeAlarm and its Calendar
  // base, which prints as a record of its own ahead of the alarm's fields. [0] is Sunday, and the
  // six <nil> after the time alarm are the other alarms. A field added to or moved in one of these
  // structs changes this text.
  EXPECT_EQ(Format(s),
            "{<nil> {{{[] [0] [] [] <nil> <nil>} <nil> [{7 5 0}] <nil> false <nil> <nil> false false} <nil> <nil> "
            "<nil> <nil> <nil> <nil>} <nil> false daily}");
}

}  // namespace
}  // namespace plovet::sched
