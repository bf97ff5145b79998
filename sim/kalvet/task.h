#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace plovet::kalvetsim {

// A calendar date and time of day on the machine's wall clock (no zone attached).
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// One timed task of the schedule tool stand-in, as the `set` commands leave it. Masks have a bit
// set for every value that is NOT chosen: bit v for weekday v (0 = Sunday), bit w-1 for week w of
// the month, bit d-1 for month day d (32 = the last day of the month), bit m-1 for month m.
struct KalvetTask {
  std::string guid;
  std::string type;  // "", "weekly", "monthlydow" or "monthlydate"
  std::optional<int> time;          // seconds of the day
  std::optional<int> endTime;       // seconds of the day
  std::optional<int64_t> timeInterval;  // seconds
  uint32_t weeklydays = 0;
  uint32_t monthlydowDays = 0;
  uint32_t monthlydowWeeks = 0;
  uint32_t monthlydowMonths = 0;
  uint32_t monthlydateDays = 0;
  uint32_t monthlydateMonths = 0;
  std::optional<LocalDateTime> begin;  // the date part only
  std::optional<LocalDateTime> end;
  std::string execCmd;
  bool timeOn = false;
  bool enabled = false;

  friend bool operator==(const KalvetTask&, const KalvetTask&) = default;
};

// Applies one `set KEY VALUE`; a refused key or value leaves the task unchanged.
Error ApplySetting(KalvetTask& task, std::string_view key, std::string_view value);

// "H:MM:SS" from seconds of the day, and "D.MM.YYYY" of a date.
std::string FormatTimeOfDay(int seconds);
std::string FormatDate(const LocalDateTime& date);
// "DD.MM.YYYY H:MM:SS", the form in which the tool reports its next try.
std::string FormatNextTry(const LocalDateTime& t);
Result<LocalDateTime> ParseNextTry(std::string_view text);

// The task as the `set` pairs that rebuild it, in a fixed order (the time of day before the
// "time on" switch); stored as such and printed by `get task`.
using Setting = std::pair<std::string, std::string>;
std::vector<Setting> TaskSettings(const KalvetTask& task);

}  // namespace plovet::kalvetsim
