#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rfc3339.h"
#include "sched/schedule_document.h"
#include "sched/time_zone.h"

// The texts that the local scheduler exchanges with the local schedule manager tool: the masks,
// times and dates of a task's settings, the registration arguments of a schedule document, and
// the reading of the tool's next-try answer.
namespace plovet::sched {

// Masks of the values NOT chosen (an empty list chooses every value); values outside the range
// of their bit set no bit.
// Weekdays 0 (Sunday) to 6, bit v; the lowest 8 bits. All days: 128.
uint32_t DaysMask(const std::vector<Weekday>& weekdays);
// Weeks of the month 1 to 5, bit v-1; the lowest 8 bits. All weeks: 224.
uint32_t WeeksMask(const std::vector<int64_t>& weeks);
// Month days 1 to 32, bit v-1; all 32 bits. All days: 0.
uint32_t MonthdaysMask(const std::vector<int64_t>& monthdays);
// Months 1 to 12, bit v-1; only the lowest 12 bits are inverted. All months: 0.
uint32_t MonthsMask(const std::vector<Month>& months);

// "H:MM:SS" (hour without a leading zero).
std::string FormatKalvetTime(const TimeOfDay& time);
// "D.MM.YYYY" (day without a leading zero, two-digit month, then the year).
std::string FormatKalvetDate(const DayOfYear& date);
// The calendar day before `date`; a day (or month) beyond its range runs on into the next month
// (or year) first, so 31 April is 1 May and its day before is 30 April.
DayOfYear DayBefore(const DayOfYear& date);

// The arguments that register `schedule` as the task `id` whose firing runs `exec_cmd`: task new,
// the id, the kind part (by the schedule's type), the command, and the switches that enable it.
// Fails for a schedule without a time alarm, a daily, weekly or monthly one without a time of day,
// and an hourly one whose repetition has no value in seconds.
Result<std::vector<std::string>> RegistrationArgs(const Schedule& schedule, const std::string& id,
                                                  const std::string& exec_cmd);

// The time text of the first line (lines end at line feeds) that holds "Computed next try: "
// exactly once, or else "Next try: " exactly once: what follows it. None when no line has one.
std::optional<std::string> FindNextTryText(std::string_view output);

// Reads "DD.MM.YYYY H:MM:SS" (two-digit day, month, minute and second; four-digit year; the hour
// in one or two digits) as a time of `zone`. Nothing may follow, and the day must exist in its
// month. The error texts follow Go's time parsing ("parsing time ...").
Result<Time> ParseNextTry(std::string_view text, const TimeZone& zone);

}  // namespace plovet::sched
