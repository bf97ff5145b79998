/*
 * Converts a task's settings between text and typed fields. ApplySetting picks the field by its
 * key, parses the value with the strict helpers above it and assigns only after the value was
 * accepted, so an error leaves the task unchanged. TaskSettings and the format functions go the
 * other way, from fields to text. Times of day are kept as seconds since midnight, dates as
 * LocalDateTime.
 */
#include "sim/kalvet/task.h"

#include <charconv>
#include <cstdio>


namespace plovet::kalvetsim {
namespace {

bool IsDigits(std::string_view s) {
  // Without this, an empty value would count as digits.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number made of digits only (no sign, no blanks), at most `max`.
std::optional<uint64_t> ParseUnsigned(std::string_view s, uint64_t max) {
  // Twenty digits are enough for the largest uint64_t; from_chars reports those that still
  // overflow.
  if (!IsDigits(s) || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

int DaysInMonth(int year, int month) {
  // Indexed with month - 1, so the month must be 1 to 12.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "H:MM:SS" (hour in one or two digits) to seconds of the day.
std::optional<int> ParseTimeOfDay(std::string_view s) {
  size_t c1 = s.find(':');
  // The length check leaves two characters each for minutes and seconds and keeps s[c1 + 3] in
  // range: 8:00:00 has c1 = 1 and length 7.
  if (c1 == std::string_view::npos || c1 == 0 || c1 > 2 || s.size() != c1 + 6 || s[c1 + 3] != ':') return std::nullopt;
  auto h = ParseUnsigned(s.substr(0, c1), 23);
  auto m = ParseUnsigned(s.substr(c1 + 1, 2), 59);
  auto sec = ParseUnsigned(s.substr(c1 + 4, 2), 59);
  if (!h || !m || !sec) return std::nullopt;
  // 14:30:00 gives 50400 + 1800 + 0 = 52200.
  return static_cast<int>(*h * 3600 + *m * 60 + *sec);
}

// "D.MM.YYYY" (day and month in one or two digits, four-digit year), a day its month has.
std::optional<LocalDateTime> ParseDate(std::string_view s) {
  size_t p1 = s.find('.');
  if (p1 == std::string_view::npos) return std::nullopt;
  size_t p2 = s.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return std::nullopt;
  std::string_view d = s.substr(0, p1), m = s.substr(p1 + 1, p2 - p1 - 1), y = s.substr(p2 + 1);
  if (d.size() > 2 || m.size() > 2 || y.size() != 4) return std::nullopt;
  auto day = ParseUnsigned(d, 31), month = ParseUnsigned(m, 12), year = ParseUnsigned(y, 9999);
  // Zero must be ruled out before DaysInMonth, which indexes its table with the month.
  if (!day || !month || !year || *day == 0 || *month == 0 || *year == 0) return std::nullopt;
  // 31.04.2024 stops here, since April has 30 days.
  if (static_cast<int>(*day) > DaysInMonth(static_cast<int>(*year), static_cast<int>(*month))) return std::nullopt;
  LocalDateTime t;
  t.year = static_cast<int>(*year);
  t.month = static_cast<int>(*month);
  t.day = static_cast<int>(*day);
  return t;
}

std::optional<bool> ParseSwitch(std::string_view s) {
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

Error BadValue(std::string_view key, std::string_view value) {
  return Error("bad value for " + std::string(key) + ": \"" + std::string(value) + "\"");
}

}  // namespace

// An empty Error means success. Whether a guid is already taken is not checked here; Execute does
// that against the list.
Error ApplySetting(KalvetTask& task, std::string_view key, std::string_view value) {
  auto mask = [&](uint32_t& field) -> Error {
    // The full 32-bit range is accepted, bits without a meaning included, so 128 passes for
    // weeklydays; 4294967296 is one too many.
    auto v = ParseUnsigned(value, UINT32_MAX);
    if (!v) return BadValue(key, value);
    field = static_cast<uint32_t>(*v);
    return {};
  };
  auto time_of_day = [&](std::optional<int>& field) -> Error {
    auto v = ParseTimeOfDay(value);
    if (!v) return BadValue(key, value);
    field = *v;
    return {};
  };
  auto date = [&](std::optional<LocalDateTime>& field) -> Error {
    auto v = ParseDate(value);
    if (!v) return BadValue(key, value);
    field = *v;
    return {};
  };
  auto on_off = [&](bool& field) -> Error {
    auto v = ParseSwitch(value);
    if (!v) return BadValue(key, value);
    field = *v;
    return {};
  };

  if (key == "guid") {
    if (value.empty()) return BadValue(key, value);
    task.guid = value;
    return {};
  }
  if (key == "type") {
    if (value != "weekly" && value != "monthlydow" && value != "monthlydate") return BadValue(key, value);
    task.type = value;
    return {};
  }
  // "time" is both the time of day and the switch of the time trigger.
  if (key == "time") return ParseSwitch(value) ? on_off(task.timeOn) : time_of_day(task.time);
  if (key == "endTime") return time_of_day(task.endTime);
  if (key == "timeInterval") {
    auto v = ParseUnsigned(value, 366ULL * 86400);
    // Zero must be refused: TimesOfDay adds the interval in a loop that would never end.
    if (!v || *v == 0) return BadValue(key, value);
    task.timeInterval = static_cast<int64_t>(*v);
    return {};
  }
  if (key == "weeklydays") return mask(task.weeklydays);
  if (key == "monthlydowDays") return mask(task.monthlydowDays);
  if (key == "monthlydowWeeks") return mask(task.monthlydowWeeks);
  if (key == "monthlydowMonths") return mask(task.monthlydowMonths);
  if (key == "monthlydateDays") return mask(task.monthlydateDays);
  if (key == "monthlydateMonths") return mask(task.monthlydateMonths);
  if (key == "begin") return date(task.begin);
  if (key == "end") return date(task.end);
  if (key == "execCmd") {
    // An execCmd once set can be replaced but not cleared.
    if (value.empty()) return BadValue(key, value);
    task.execCmd = value;
    return {};
  }
  if (key == "enabled") return on_off(task.enabled);
  return Error("unknown setting \"" + std::string(key) + "\"");
}

std::string FormatTimeOfDay(int seconds) {
  char buf[32];
  // 25500 gives 7:05:00; the hour has no leading zero.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

std::string FormatDate(const LocalDateTime& date) {
  char buf[32];
  // Pads the month but not the day: 5 February 2024 becomes 5.02.2024.
  std::snprintf(buf, sizeof buf, "%d.%02d.%d", date.day, date.month, date.year);
  return buf;
}

std::string FormatNextTry(const LocalDateTime& t) {
  char buf[48];
  // Unlike in FormatDate, the day is padded to two digits and the year to four, which gives the
  // ten-character date ParseNextTry expects.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  return buf;
}

Result<LocalDateTime> ParseNextTry(std::string_view text) {
  size_t blank = text.find(' ');
  // Ten characters before the blank force a two-digit day and month, since ParseDate wants a
  // four-digit year. Text without a blank fails here too, as find returns npos.
  if (blank != 10) return Fail(Error("bad time \"" + std::string(text) + "\""));
  auto date = ParseDate(text.substr(0, blank));
  auto time = ParseTimeOfDay(text.substr(blank + 1));
  if (!date || !time || text[2] != '.') return Fail(Error("bad time \"" + std::string(text) + "\""));
  date->hour = *time / 3600;
  date->minute = *time / 60 % 60;
  date->second = *time % 60;
  return *date;
}

std::vector<Setting> TaskSettings(const KalvetTask& task) {
  auto on_off = [](bool v) { return std::string(v ? "on" : "off"); };
  std::vector<Setting> out;
  out.emplace_back("guid", task.guid);
  // Empty means not set; ApplySetting would refuse an empty type or execCmd as a value.
  if (!task.type.empty()) out.emplace_back("type", task.type);
  if (task.time) out.emplace_back("time", FormatTimeOfDay(*task.time));
  if (task.endTime) out.emplace_back("endTime", FormatTimeOfDay(*task.endTime));
  if (task.timeInterval) out.emplace_back("timeInterval", std::to_string(*task.timeInterval));
  out.emplace_back("weeklydays", std::to_string(task.weeklydays));
  out.emplace_back("monthlydowDays", std::to_string(task.monthlydowDays));
  out.emplace_back("monthlydowWeeks", std::to_string(task.monthlydowWeeks));
  out.emplace_back("monthlydowMonths", std::to_string(task.monthlydowMonths));
  out.emplace_back("monthlydateDays", std::to_string(task.monthlydateDays));
  out.emplace_back("monthlydateMonths", std::to_string(task.monthlydateMonths));
  if (task.begin) out.emplace_back("begin", FormatDate(*task.begin));
  if (task.end) out.emplace_back("end", FormatDate(*task.end));
  if (!task.execCmd.empty()) out.emplace_back("execCmd", task.execCmd);
  // Second entry under the key "time", after the optional time of day; a map built from this list
  // by key would lose one of them.
  out.emplace_back("time", on_off(task.timeOn));
  out.emplace_back("enabled", on_off(task.enabled));
  return out;
}

}  // namespace plovet::kalvetsim
