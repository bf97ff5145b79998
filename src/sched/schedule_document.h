#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

// The version 1 schedule documents that component units answer for scheduled policies: plain
// values, read from and written to JSON. Reading follows the rules units rely on: a member of
// the wrong JSON type is skipped (the first such error is reported) and reading goes on, while
// an unknown weekday name stops the reading where it is.
namespace plovet::sched {

// Schedule kinds: "hourly", "daily", "weekly", "monthly". Anything else is kept as read.
using ScheduleType = std::string;
// Duration units: "seconds", "minutes", "hours", "days".
using DurationType = std::string;
// 1 = January.
using Month = int64_t;

// A day of the week, 0 = Sunday to 6 = Saturday. Other numbers can be held but not written.
enum Weekday : int64_t {
  Sunday = 0,
  Monday = 1,
  Tuesday = 2,
  Wednesday = 3,
  Thursday = 4,
  Friday = 5,
  Saturday = 6,
};

// The weekday named `name` in any letter case ("sun" ... "sat"); "unknown weekday <lowered name>"
// otherwise.
Result<Weekday> WeekdayFromName(std::string_view name);
// The name of 0 to 6 ("sun" ... "sat"); "unknown weekday <number>" otherwise.
Result<std::string> WeekdayName(Weekday day);

struct Duration {
  DurationType Type{};
  int64_t Count = 0;

  // The duration in whole seconds; an error for a unit that is none of the four (or an overflow).
  Result<int64_t> AsSeconds() const;

  friend bool operator==(const Duration&, const Duration&) = default;
};

struct TimeOfDay {
  int64_t Hour = 0;
  int64_t Minute = 0;
  int64_t Second = 0;

  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct DayOfYear {
  int64_t Day = 0;
  sched::Month Month = 0;
  int64_t Year = 0;

  friend bool operator==(const DayOfYear&, const DayOfYear&) = default;
};

struct Calendar {
  std::vector<int64_t> Monthdays{};
  std::vector<Weekday> Weekdays{};
  std::vector<int64_t> Weeks{};
  std::vector<Month> Months{};
  std::optional<DayOfYear> DateFrom{};
  std::optional<DayOfYear> DateTo{};

  friend bool operator==(const Calendar&, const Calendar&) = default;
};

// The time alarm carries the calendar's fields directly (in memory and in its JSON object).
struct TimeAlarm : Calendar {
  std::optional<Duration> RandMaxDelay{};
  std::vector<TimeOfDay> RepeatAt{};
  std::optional<Duration> RepeatEvery{};
  bool RunLater = false;
  std::optional<TimeOfDay> TimeFrom{};
  std::optional<TimeOfDay> TimeTo{};
  bool UTC = false;
  bool WakeOnLAN = false;

  std::string Type() const { return "time"; }
  friend bool operator==(const TimeAlarm&, const TimeAlarm&) = default;
};

struct LogonAlarm {
  std::string UserSid{};
  bool AnyUser = false;

  std::string Type() const { return "logon"; }
  friend bool operator==(const LogonAlarm&, const LogonAlarm&) = default;
};

struct LogoffAlarm {
  std::string UserSid{};
  bool AnyUser = false;

  std::string Type() const { return "logoff"; }
  friend bool operator==(const LogoffAlarm&, const LogoffAlarm&) = default;
};

struct SystemStartupAlarm {
  Duration Delay{};

  std::string Type() const { return "system_startup"; }
  friend bool operator==(const SystemStartupAlarm&, const SystemStartupAlarm&) = default;
};

struct SystemShutdownAlarm {
  std::string Type() const { return "system_shutdown"; }
  friend bool operator==(const SystemShutdownAlarm&, const SystemShutdownAlarm&) = default;
};

struct SinceLastExecutionTimeAlarm {
  Duration Delay{};

  std::string Type() const { return "since_last_execution_time"; }
  friend bool operator==(const SinceLastExecutionTimeAlarm&, const SinceLastExecutionTimeAlarm&) = default;
};

struct WindowsEventAlarm {
  std::string LogName{};
  std::string EventSource{};
  uint8_t EventType = 0;
  uint32_t EventID = 0;

  std::string Type() const { return "windows_event"; }
  friend bool operator==(const WindowsEventAlarm&, const WindowsEventAlarm&) = default;
};

// What triggers a schedule; only the time alarm is acted upon on this system.
struct Alarms {
  std::optional<TimeAlarm> Time{};
  std::optional<LogonAlarm> Logon{};
  std::optional<LogoffAlarm> Logoff{};
  std::optional<SystemStartupAlarm> SystemStartup{};
  std::optional<SystemShutdownAlarm> SystemShutdown{};
  std::optional<SinceLastExecutionTimeAlarm> SinceLastExecTime{};
  std::optional<WindowsEventAlarm> WindowsEvent{};

  friend bool operator==(const Alarms&, const Alarms&) = default;
};

struct ActivationSettings {
  Duration Timeout{};
  std::string Action{};

  friend bool operator==(const ActivationSettings&, const ActivationSettings&) = default;
};

struct HostPort {
  std::string Host{};
  int64_t Port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

struct TimeWindow {
  TimeOfDay TimeFrom{};
  TimeOfDay TimeTo{};
  std::vector<Weekday> DaysOfWeek{};
  bool UTC = false;

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

struct Conditions {
  std::optional<HostPort> HostPortAvailable{};
  int64_t MinBatteryLevelPercent = 0;
  bool NonMeteredConnection = false;
  std::vector<std::string> NotOnWifiNetworks{};
  bool OnceADay = false;
  std::vector<std::string> OutsideIPRanges{};
  std::optional<TimeWindow> OutsideTimeInterval{};
  bool PowerCabledPluggedIn = false;
  bool UsersIdle = false;
  bool UsersLoggedOff = false;
  bool OnceInLife = false;
  std::vector<std::string> WithinIPRanges{};
  std::optional<TimeWindow> WithinTimeInterval{};

  friend bool operator==(const Conditions&, const Conditions&) = default;
};

// One version 1 schedule document.
struct Schedule {
  std::optional<ActivationSettings> Activation{};
  sched::Alarms Alarms{};
  std::optional<sched::Conditions> Conditions{};
  bool PreventSleep = false;
  ScheduleType Type{};

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Reads one document. Members of the wrong JSON type are skipped and the first such error is
// returned after the whole document was read; a syntax error or an unknown weekday name is
// returned at once (with `out` holding what was read up to there).
Error UnmarshalSchedule(std::string_view json, Schedule& out);
// Reads a list of documents with the same rules; a JSON value that is not a list leaves `out`
// empty with an error.
Error UnmarshalSchedules(std::string_view json, std::vector<Schedule>& out);

// The JSON form: every member written, absent parts as null, weekdays as their names. Fails only
// for a weekday that has no name.
Result<std::string> MarshalSchedule(const Schedule& schedule);
Result<std::string> MarshalSchedules(const std::vector<Schedule>& schedules);

// The value texts used in error messages: a record as its field values in declaration order
// inside braces, separated by blanks; a list as its elements inside brackets; a weekday as its
// number; an absent part as <nil>.
std::string Format(const TimeOfDay& v);
std::string Format(const DayOfYear& v);
std::string Format(const Duration& v);
std::string Format(const Schedule& v);
std::string Format(const std::vector<int64_t>& v);
std::string Format(const std::vector<Weekday>& v);

}  // namespace plovet::sched
