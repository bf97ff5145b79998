/*
 * Judges a unit's schedule documents one after another and stops at the first failure; an empty
 * Error means a pass. A document is dispatched by its type to the hourly, daily, weekly or monthly
 * rule, which calls the shared checks for times, lists and dates. Outer steps wrap the text of
 * inner ones, so a message reads from the document down to the bad value. The order of the checks
 * matters, because it decides which of several faults is reported.
 */
#include "sched/validation.h"

#include <set>
#include <string>

namespace plovet::sched {

namespace validation {

namespace {

// The shared shape of the three list checks: a length bound, a value range, no repeats.
template <class T>
Error validateList(const std::vector<T>& list, size_t longest, int64_t lo, int64_t hi, const std::string& field) {
  const std::string prefix = "invalid " + field + " field: ";
  // Length goes first: seven weekdays plus a second Sunday is reported as too long, not as a
  // repeat.
  if (list.size() > longest) return Error(prefix + "list is too long " + Format(list));
  std::set<int64_t> seen;
  bool repeats = false;
  for (T value : list) {
    const int64_t n = value;
    if (n < lo || n > hi) return Error(prefix + "invalid value in list: " + std::to_string(n));
    // A repeat is only noted here, so a bad value further on wins: 1, 1, 7 in Weekdays reports the
    // 7.
    if (!seen.insert(n).second) repeats = true;
  }
  if (repeats) return Error(prefix + "repeating values are not allowed " + Format(list));
  return {};
}

// The daily and weekly rules differ only in their name.
Error validateRepeatAtRule(const TimeAlarm& alarm, const std::string& name) {
  // This check must come first, as front() on an empty list is undefined.
  if (alarm.RepeatAt.size() != 1) {
    return Error("invalid " + name + ": RepeatAt must have exactly one element, have " +
                 std::to_string(alarm.RepeatAt.size()));
  }
  if (validateTimeOfDayField(alarm.RepeatAt.front())) {
    return Error("invalid " + name + ": invalid RepeatAt (invalid TimeOfDay " + Format(alarm.RepeatAt.front()) + ")");
  }
  return {};
}

Error inParentheses(const std::string& name, const Error& cause) {
  return Error("invalid " + name + " (" + cause.message() + ")");
}

Error validateDailyOrWeekly(const TimeAlarm& alarm, const std::string& name) {
  if (Error err = validateRepeatAtRule(alarm, name)) return err;
  if (Error err = validateWeekdays(alarm.Weekdays)) return inParentheses(name, err);
  if (Error err = validateEffectiveDates(alarm)) return inParentheses(name, err);
  return {};
}

}  // namespace

Error validateSchedule(const Schedule& schedule) {
  // The alarm is looked at before the type, so a document with an unknown type and no alarm is
  // reported as having no alarm. Types match exactly, and Daily with a capital is refused.
  if (!schedule.Alarms.Time) return Error("invalid Schedule: no TimeAlarm");
  const TimeAlarm& alarm = *schedule.Alarms.Time;
  if (schedule.Type == "hourly") return validateHourlySchedule(alarm);
  if (schedule.Type == "daily") return validateDailySchedule(alarm);
  if (schedule.Type == "weekly") return validateWeeklySchedule(alarm);
  if (schedule.Type == "monthly") return validateMonthlySchedule(alarm);
  return Error("invalid Schedule type: " + schedule.Type);
}

Error validateHourlySchedule(const TimeAlarm& alarm) {
  if (!alarm.RepeatEvery) return Error("invalid Schedule: RepeatEvery field is mandatory for hourly schedule");
  if (alarm.TimeFrom) {
    if (Error err = validateTimeOfDayField(*alarm.TimeFrom)) return Error("invalid TimeFrom field (" + err.message() + ")");
  }
  if (alarm.TimeTo) {
    if (Error err = validateTimeOfDayField(*alarm.TimeTo)) return Error("invalid TimeTo field (" + err.message() + ")");
  }
  // Unlike the other kinds, hourly passes these two failures on without a schedule name around
  // them.
  if (Error err = validateWeekdays(alarm.Weekdays)) return err;
  return validateEffectiveDates(alarm);
}

Error validateDailySchedule(const TimeAlarm& alarm) { return validateDailyOrWeekly(alarm, "DailySchedule"); }

Error validateWeeklySchedule(const TimeAlarm& alarm) { return validateDailyOrWeekly(alarm, "WeeklySchedule"); }

Error validateMonthlySchedule(const TimeAlarm& alarm) {
  const std::string name = "MonthlySchedule";
  if (Error err = validateRepeatAtRule(alarm, name)) return err;
  if (Error err = validateEffectiveDates(alarm)) return inParentheses(name, err);
  // A non-empty Monthdays selects the by-day form and shuts out Weeks and Weekdays. Otherwise the
  // by-week form applies, where both lists may be empty, so a monthly alarm with neither still
  // passes.
  if (!alarm.Monthdays.empty()) {
    if (!alarm.Weekdays.empty() || !alarm.Weeks.empty()) {
      return Error("invalid MonthlySchedule: have Monthdays and (Weeks or Weekdays)");
    }
    if (Error err = validateMonthdays(alarm.Monthdays)) return inParentheses(name, err);
    return {};
  }
  if (Error err = validateWeekdays(alarm.Weekdays)) return inParentheses(name, err);
  if (Error err = validateWeeks(alarm.Weeks)) return inParentheses(name, err);
  return {};
}

Error validateTimeOfDayField(const TimeOfDay& time) {
  if (time.Hour < 0 || time.Hour > 23 || time.Minute < 0 || time.Minute > 59 || time.Second < 0 || time.Second > 59) {
    return Error("invalid TimeOfDay " + Format(time));
  }
  return {};
}

// An empty list passes; the values run from 0 for Sunday to 6 for Saturday.
Error validateWeekdays(const std::vector<Weekday>& weekdays) { return validateList(weekdays, 7, 0, 6, "Weekdays"); }

Error validateMonthdays(const std::vector<int64_t>& monthdays) {
  return validateList(monthdays, 32, 1, 32, "Monthdays");
}

Error validateWeeks(const std::vector<int64_t>& weeks) { return validateList(weeks, 5, 1, 5, "Weeks"); }

Error validateEffectiveDates(const Calendar& calendar) {
  if (calendar.DateFrom) {
    if (Error err = validateDayOfYear(*calendar.DateFrom)) return Error("invalid DateFrom (" + err.message() + ")");
  }
  if (calendar.DateTo) {
    if (Error err = validateDayOfYear(*calendar.DateTo)) return Error("invalid DateTo (" + err.message() + ")");
  }
  if (calendar.DateFrom && calendar.DateTo) {
    const DayOfYear& from = *calendar.DateFrom;
    const DayOfYear& to = *calendar.DateTo;
    auto fail = [&](const char* part) {
      return Error("DateTo " + Format(to) + " " + part + " is less than DateFrom " + Format(from));
    };
    // A smaller part counts only when the larger parts are equal: from 31 12 2023 to 1 1 2024
    // passes, although month and day both go down. Equal dates pass too.
    if (to.Year < from.Year) return fail("year");
    if (to.Year == from.Year && to.Month < from.Month) return fail("month");
    if (to.Year == from.Year && to.Month == from.Month && to.Day < from.Day) return fail("day");
  }
  return {};
}

Error validateDayOfYear(const DayOfYear& day) {
  // Day and month are bounded separately, so 31 February passes; the year has a lower bound but no
  // upper one.
  if (day.Day < 1 || day.Day > 31 || day.Month < 1 || day.Month > 12 || day.Year < 2000) {
    return Error("invalid DayOfYear " + Format(day));
  }
  return {};
}

}  // namespace validation

Error validateGetSchedulesResponse(const std::vector<Schedule>& schedules) {
  // GetV1 drops reading errors, so an unreadable answer arrives here as an empty list and must
  // fail instead of passing with nothing checked.
  if (schedules.empty()) return Error("no schedules in response");
  for (const Schedule& schedule : schedules) {
    if (Error err = validation::validateSchedule(schedule)) {
      return Error("validation of Schedule failed (" + Format(schedule) + "): " + err.message());
    }
  }
  return {};
}

}  // namespace plovet::sched
