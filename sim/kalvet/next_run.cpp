/*
 * Finds a task's next run by walking the calendar day by day from today. NextRun works out the run
 * times of a day once, skips the days DayMatches rejects, and returns the first time later than
 * now. Days and times both ascend, so the first hit is the earliest.
 */
#include "sim/kalvet/next_run.h"

#include <cstdint>
#include <vector>

#include "base/rfc3339.h"

namespace plovet::kalvetsim {
namespace {

constexpr int kLastSecondOfDay = 86399;
// Long enough to span the eight years between leap days around 2100, from 2096 to 2104.
constexpr int64_t kSearchDays = 8 * 366;

// A set bit excludes, so a mask of 0 chooses everything. As weeklydays, 190 leaves bits 0 and 6
// clear and picks Sunday and Saturday.
bool Chosen(uint32_t not_chosen_mask, int bit) { return bit < 0 || bit > 31 || (not_chosen_mask >> bit & 1U) == 0; }

int DaysInMonth(int year, int month) {
  return static_cast<int>(DaysFromCivil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                          DaysFromCivil(year, month, 1));
}

bool DayMatches(const KalvetTask& task, int64_t days, const LocalDateTime& date) {
  // A date equal to begin or end passes, so both days are included.
  if (task.begin && date < *task.begin) return false;
  if (task.end && date > *task.end) return false;
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  if (task.type == "weekly") return Chosen(task.weeklydays, weekday);
  if (task.type == "monthlydow") {
    // Counts weeks from the 1st: days 1 to 7 are week 1, and day 27 gives 26 / 7 + 1 = 4.
    int week = (date.day - 1) / 7 + 1;
    return Chosen(task.monthlydowDays, weekday) && Chosen(task.monthlydowWeeks, week - 1) &&
           Chosen(task.monthlydowMonths, date.month - 1);
  }
  if (task.type == "monthlydate") {
    if (!Chosen(task.monthlydateMonths, date.month - 1)) return false;
    bool last = date.day == DaysInMonth(date.year, date.month);
    // Bit 31 stands for the last day of the month, whatever its number.
    return Chosen(task.monthlydateDays, date.day - 1) || (last && Chosen(task.monthlydateDays, 31));
  }
  return false;
}

// The seconds of the day at which the task runs on a day it is due.
std::vector<int> TimesOfDay(const KalvetTask& task) {
  int first = task.time.value_or(0);
  if (task.type != "weekly" || !task.timeInterval) return {first};
  int last = task.endTime.value_or(kLastSecondOfDay);
  std::vector<int> times;
  // An end before the first time leaves the list empty, so such a task has no run.
  for (int64_t t = first; t <= last; t += *task.timeInterval) times.push_back(static_cast<int>(t));
  return times;
}

}  // namespace

std::optional<LocalDateTime> NextRun(const KalvetTask& task, const LocalDateTime& now) {
  if (!task.enabled || !task.timeOn || task.type.empty()) return std::nullopt;
  const std::vector<int> times = TimesOfDay(task);
  const int64_t today = DaysFromCivil(now.year, now.month, now.day);
  for (int64_t days = today; days < today + kSearchDays; ++days) {
    int64_t year = 0;
    LocalDateTime date;
    CivilFromDays(days, year, date.month, date.day);
    date.year = static_cast<int>(year);
    if (!DayMatches(task, days, date)) continue;
    for (int t : times) {
      LocalDateTime candidate = date;
      candidate.hour = t / 3600;
      candidate.minute = t / 60 % 60;
      candidate.second = t % 60;
      if (candidate > now) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace plovet::kalvetsim
