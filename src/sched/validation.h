#pragma once

#include <vector>

#include "base/error.h"
#include "sched/schedule_document.h"

namespace plovet::sched {

// Checks the schedule documents of one unit answer before anything is scheduled from it: no
// error, or the first failure. Changes nothing.
Error validateGetSchedulesResponse(const std::vector<Schedule>& schedules);

// The steps of that check, each returning its own failure text.
namespace validation {
Error validateSchedule(const Schedule& schedule);
Error validateHourlySchedule(const TimeAlarm& alarm);
Error validateDailySchedule(const TimeAlarm& alarm);
Error validateWeeklySchedule(const TimeAlarm& alarm);
Error validateMonthlySchedule(const TimeAlarm& alarm);
Error validateTimeOfDayField(const TimeOfDay& time);
Error validateWeekdays(const std::vector<Weekday>& weekdays);
Error validateMonthdays(const std::vector<int64_t>& monthdays);
Error validateWeeks(const std::vector<int64_t>& weeks);
Error validateEffectiveDates(const Calendar& calendar);
Error validateDayOfYear(const DayOfYear& day);
}  // namespace validation

}  // namespace plovet::sched
