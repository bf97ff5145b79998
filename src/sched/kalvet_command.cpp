/*
 * Translates between schedule documents and the texts of the schedule manager tool, in both
 * directions. On the way out, RegistrationArgs builds one flat argument list: AppendKindPart picks
 * the settings by schedule type, and the mask and format functions supply their values. On the way
 * back, FindNextTryText cuts the time text out of the tool's answer and ParseNextTry reads it
 * field by field through NextTryReader. Nothing here runs a process or keeps state between calls.
 */
#include "sched/kalvet_command.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace plovet::sched {
namespace {

// Sets bit v - first for every value v in [first, last].
uint32_t ChosenBits(const std::vector<int64_t>& values, int64_t first, int64_t last) {
  uint32_t bits = 0;
  for (int64_t v : values) {
    // The range check also keeps the shift defined: the callers pass ranges of 32 values, so v -
    // first stays within 0 to 31. Duplicates change nothing because bits are ORed. With first = 1,
    // the values 2 and 4 give 2 + 8 = 10.
    if (v >= first && v <= last) bits |= uint32_t{1} << (v - first);
  }
  return bits;
}

// Shifting a 32-bit value by 32 is undefined, so n = 32 needs its own branch. kLowBits(7) is 127.
constexpr uint32_t kLowBits(int n) { return n >= 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1; }

void Set(std::vector<std::string>& args, std::string name, std::string value) {
  args.push_back("set");
  args.push_back(std::move(name));
  args.push_back(std::move(value));
}

// DateTo is taken as the first day no longer included, while the tool gets the last included one:
// DateTo 1 March 2024 gives end 29.02.2024. A missing bound adds no setting.
void AppendDatePart(std::vector<std::string>& args, const TimeAlarm& alarm) {
  if (alarm.DateFrom) Set(args, "begin", FormatKalvetDate(*alarm.DateFrom));
  if (alarm.DateTo) Set(args, "end", FormatKalvetDate(DayBefore(*alarm.DateTo)));
}

Result<std::string> SingleTime(const TimeAlarm& alarm, const ScheduleType& type) {
  if (alarm.RepeatAt.empty()) return Fail(Error(type + " schedule has no RepeatAt time"));
  return FormatKalvetTime(alarm.RepeatAt.front());
}

// Relies on RegistrationArgs having checked that Alarms.Time is set. Each error return comes
// before the first Set of its branch, so a refused schedule adds nothing to args.
Error AppendKindPart(std::vector<std::string>& args, const Schedule& schedule) {
  const TimeAlarm& alarm = *schedule.Alarms.Time;
  const ScheduleType& type = schedule.Type;
  if (type == "hourly") {
    if (!alarm.RepeatEvery) return Error("hourly schedule has no RepeatEvery");
    auto seconds = alarm.RepeatEvery->AsSeconds();
    if (!seconds) return Error::WrapPrefix("invalid RepeatEvery of hourly schedule", seconds.error());
    // The tool would take an interval of zero (or less) as given; such a task never repeats as meant.
    if (*seconds <= 0) {
      return Error("invalid RepeatEvery of hourly schedule: repeat count " +
                   std::to_string(alarm.RepeatEvery->Count) + " is not positive");
    }
    // An hourly schedule becomes a weekly task that repeats within the day, with the interval in
    // seconds. Without weekdays the mask is 128, so it runs every day.
    Set(args, "type", "weekly");
    Set(args, "timeInterval", std::to_string(*seconds));
    Set(args, "weeklydays", std::to_string(DaysMask(alarm.Weekdays)));
    if (alarm.TimeFrom) Set(args, "time", FormatKalvetTime(*alarm.TimeFrom));
    if (alarm.TimeTo) Set(args, "endTime", FormatKalvetTime(*alarm.TimeTo));
  } else if (type == "daily" || type == "weekly") {
    auto time = SingleTime(alarm, type);
    if (!time) return time.error();
    Set(args, "type", "weekly");
    Set(args, "time", *time);
    Set(args, "weeklydays", std::to_string(DaysMask(alarm.Weekdays)));
  } else if (type == "monthly") {
    auto time = SingleTime(alarm, type);
    if (!time) return time.error();
    // Either list selects the day-of-week form, and an empty one then means every value: weeks 2
    // and 4 without weekdays give monthlydowDays 128 and monthlydowWeeks 245. Monthdays is not
    // read in this branch.
    if (!alarm.Weekdays.empty() || !alarm.Weeks.empty()) {
      Set(args, "type", "monthlydow");
      Set(args, "time", *time);
      Set(args, "monthlydowDays", std::to_string(DaysMask(alarm.Weekdays)));
      Set(args, "monthlydowWeeks", std::to_string(WeeksMask(alarm.Weeks)));
      Set(args, "monthlydowMonths", std::to_string(MonthsMask(alarm.Months)));
    } else {
      Set(args, "type", "monthlydate");
      Set(args, "time", *time);
      Set(args, "monthlydateDays", std::to_string(MonthdaysMask(alarm.Monthdays)));
      Set(args, "monthlydateMonths", std::to_string(MonthsMask(alarm.Months)));
    }
  } else {
    // The empty Error counts as success, so RegistrationArgs still adds the command and switches;
    // the date part is skipped.
    return {};  // a type the tool has no form for registers no kind at all
  }
  AppendDatePart(args, alarm);
  return {};
}

// Go's time parsing of the one layout the tool answers in.
constexpr std::string_view kNextTryLayout = "02.01.2006 15:04:05";

// Consumes the text from the left. rest_ is the unread tail: a successful read shortens it and a
// failed one leaves it as it was, so the error quotes the tail from the failing field on. text_
// stays whole for the start of each message. Both are views, so the caller's text must outlive the
// reader.
class NextTryReader {
 public:
  explicit NextTryReader(std::string_view text) : text_(text), rest_(text) {}

  Error CannotParse(std::string_view value_elem, std::string_view layout_elem) const {
    return Error("parsing time " + Quote(text_) + " as " + Quote(kNextTryLayout) + ": cannot parse " +
                 Quote(value_elem) + " as " + Quote(layout_elem));
  }
  Error Message(const std::string& message) const { return Error("parsing time " + Quote(text_) + message); }

  // Two digits, or (when not `fixed`) one or two.
  Error Number(int& out, bool fixed, std::string_view layout_elem) {
    auto digit = [&](size_t i) { return i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; };
    if (!digit(0)) return CannotParse(rest_, layout_elem);
    if (!digit(1)) {
      if (fixed) return CannotParse(rest_, layout_elem);
      out = rest_[0] - '0';
      rest_.remove_prefix(1);
      return {};
    }
    // Yields 0 to 99; the caller checks the range that fits the field.
    out = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    return {};
  }
  Error Year(int64_t& out) {
    if (rest_.size() < 4) return CannotParse(rest_, "2006");
    out = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return CannotParse(rest_, "2006");
      out = out * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(4);
    return {};
  }
  Error Literal(char c) {
    if (rest_.empty() || rest_[0] != c) return CannotParse(rest_, std::string_view(&c, 1));
    rest_.remove_prefix(1);
    return {};
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view text_;
  std::string_view rest_;
};

// Expects a month from 1 to 12, as any other value would yield 31. February has 29 days in 2000
// and 2024, but 28 in 1900 and 2023.
int DaysIn(int month, int64_t year) {
  if (month == 2) return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

}  // namespace

uint32_t DaysMask(const std::vector<Weekday>& weekdays) {
  std::vector<int64_t> values(weekdays.begin(), weekdays.end());
  // Monday to Friday set bits 1 to 5, which is 62, and 255 - 62 = 193. A list holding only values
  // out of range is not an empty list: it chooses nothing and gives 255.
  uint32_t chosen = weekdays.empty() ? kLowBits(7) : ChosenBits(values, 0, 31);
  return ~chosen & kLowBits(8);
}

uint32_t WeeksMask(const std::vector<int64_t>& weeks) {
  uint32_t chosen = weeks.empty() ? kLowBits(5) : ChosenBits(weeks, 1, 32);
  return ~chosen & kLowBits(8);
}

uint32_t MonthdaysMask(const std::vector<int64_t>& monthdays) {
  uint32_t chosen = monthdays.empty() ? kLowBits(32) : ChosenBits(monthdays, 1, 32);
  return ~chosen;
}

uint32_t MonthsMask(const std::vector<Month>& months) {
  uint32_t chosen = months.empty() ? kLowBits(12) : ChosenBits(months, 1, 32);
  // XOR flips just the low 12 bits, so a value past December stays set: month 1 gives 4094, months
  // 1 and 13 give 4094 + 4096 = 8190.
  return chosen ^ kLowBits(12);
}

std::string FormatKalvetTime(const TimeOfDay& time) {
  return fmt::format("{}:{:02}:{:02}", time.Hour, time.Minute, time.Second);
}

std::string FormatKalvetDate(const DayOfYear& date) {
  return fmt::format("{}.{:02}.{}", date.Day, date.Month, date.Year);
}

DayOfYear DayBefore(const DayOfYear& date) {
  // Months beyond the year's run on into the next year, as days beyond the month's do.
  int64_t months = date.Year * 12 + (date.Month - 1);
  // Division truncates toward zero, so negative month counts are shifted to round down: -1 gives
  // year -1 and month 12.
  int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  int month = static_cast<int>(months - year * 12) + 1;
  // Counting from the first of the month lets Day overshoot: 31 April 2024 is 1 April plus 30
  // days, minus one, so 30 April.
  int64_t days = DaysFromCivil(year, month, 1) + (date.Day - 1) - 1;
  DayOfYear before;
  int day = 0;
  CivilFromDays(days, year, month, day);
  before.Day = day;
  before.Month = month;
  before.Year = year;
  return before;
}

Result<std::vector<std::string>> RegistrationArgs(const Schedule& schedule, const std::string& id,
                                                  const std::string& exec_cmd) {
  // Must come first, since AppendKindPart dereferences the alarm without a check.
  if (!schedule.Alarms.Time) return Fail(Error("schedule has no time alarm"));
  std::vector<std::string> args = {"task", "new"};
  Set(args, "guid", id);
  if (Error err = AppendKindPart(args, schedule)) return Fail(err);
  Set(args, "execCmd", exec_cmd);
  Set(args, "time", "on");
  Set(args, "enabled", "on");
  return args;
}

std::optional<std::string> FindNextTryText(std::string_view output) {
  // The piece after `marker` when the line holds it exactly once.
  auto after_single = [](std::string_view line, std::string_view marker) -> std::optional<std::string> {
    size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    if (line.find(marker, at + marker.size()) != std::string_view::npos) return std::nullopt;
    return std::string(line.substr(at + marker.size()));
  };
  size_t start = 0;
  for (;;) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Letter case keeps the markers apart: "Next try: " does not occur inside "Computed next try:
    // ". An earlier line wins over a later one, whichever marker it holds.
    if (auto text = after_single(line, "Computed next try: ")) return text;
    if (auto text = after_single(line, "Next try: ")) return text;
    // Tested after the search, so a last line without a line feed still counts.
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

Result<Time> ParseNextTry(std::string_view text, const TimeZone& zone) {
  NextTryReader r(text);
  WallClock wall;
  int day = 0;
  if (Error err = r.Number(day, true, "02")) return Fail(err);
  if (Error err = r.Literal('.')) return Fail(err);
  if (Error err = r.Number(wall.Month, true, "01")) return Fail(err);
  if (wall.Month < 1 || wall.Month > 12) return Fail(r.Message(": month out of range"));
  if (Error err = r.Literal('.')) return Fail(err);
  if (Error err = r.Year(wall.Year)) return Fail(err);
  if (Error err = r.Literal(' ')) return Fail(err);
  if (Error err = r.Number(wall.Hour, false, "15")) return Fail(err);
  if (wall.Hour > 23) return Fail(r.Message(": hour out of range"));
  if (Error err = r.Literal(':')) return Fail(err);
  if (Error err = r.Number(wall.Minute, true, "04")) return Fail(err);
  if (wall.Minute > 59) return Fail(r.Message(": minute out of range"));
  if (Error err = r.Literal(':')) return Fail(err);
  if (Error err = r.Number(wall.Second, true, "05")) return Fail(err);
  if (wall.Second > 59) return Fail(r.Message(": second out of range"));
  if (!r.rest().empty()) return Fail(r.Message(": extra text: " + Quote(r.rest())));
  // The day can be judged only once month and year are known, so 31.04.2024 fails here, after the
  // time has been read.
  if (day < 1 || day > DaysIn(wall.Month, wall.Year)) return Fail(r.Message(": day out of range"));
  wall.Day = day;
  return zone.At(wall);
}

}  // namespace plovet::sched
