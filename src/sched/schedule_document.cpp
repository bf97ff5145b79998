/*
 * Turns schedules into JSON text and back, and prints them as compact one-line texts. Reading
 * parses the text into a tree of values and walks it with nested readers, each filling its part of
 * the caller's struct in place, so values already there survive unless the document replaces them.
 * A value of the wrong kind is usually noted in the shared Reading and skipped, while a bad
 * weekday is returned up the chain and stops the walk. Writing builds a JSON tree from the bottom
 * up and fails only on a weekday number without a name. The text formatter follows the same
 * nesting but prints values by position, without keys.
 */
#include "sched/schedule_document.h"

#include <array>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/json_doc.h"
#include "sched/json_reading.h"

namespace plovet::sched {

namespace {

// The position is the Weekday's numeric value, sun being 0 and sat 6. WeekdayFromName and
// WeekdayName both rely on this order, so moving an entry changes the meaning of stored numbers.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

using jsondoc::Kind;
using jsondoc::Value;

// Where a member sits, for the texts of type errors: the record that holds it and the path of
// keys from the document's top.
struct Where {
  // A view, not a copy: the readers pass string literals, which outlive each Where. A name built
  // at run time would dangle here.
  std::string_view record;
  std::string path;

  // Builds the place of a child, leaving out the dot at the top. From an empty path, "alarms"
  // gives "alarms"; going on with "time" and "utc" gives "alarms.time.utc" with record
  // "TimeAlarm". List positions are not part of the path.
  Where Member(std::string_view nextRecord, std::string_view key) const {
    return {nextRecord, path.empty() ? std::string(key) : path + "." + std::string(key)};
  }
};

// The reading state of one document: the first skipped member's error.
struct Reading {
  // Handed out only after the whole document was walked, so it reports a skipped member without
  // having stopped the members after it from being read.
  Error first;
  // Later errors are dropped, so the one reported is the first in document order.
  void Note(Error err) {
    if (err && !first) first = std::move(err);
  }
};

// With an empty path there is no member to name, as for the document's top value, so the error
// speaks of the value alone.
Error typeError(const Value& v, const Where& where, std::string_view type) {
  if (where.path.empty()) return NotOfType(v, type);
  return jsondoc::TypeError(v, jsondoc::Field{where.record, where.path}, type);
}

// Whole numbers in [lo, hi]; anything else is a type error and leaves `out` as it was.
template <class T>
void readInteger(const Value& v, T& out, Reading& r, const Where& where, std::string_view type) {
  // Null counts as "not given" and keeps the old value. For a fresh list element that is the
  // value-initialised one, so a null in a list of numbers reads as 0.
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Number) return r.Note(typeError(v, where, type));
  int64_t n = 0;
  const char* first = v.raw.data();
  const char* last = first + v.raw.size();
  // Works on the number's source text rather than on a double, so large 64-bit values lose no
  // digits.
  auto [ptr, ec] = std::from_chars(first, last, n);
  // Split by sign so that one test serves signed and unsigned T without a misleading conversion.
  // With T = uint8_t, 256 fails 256 <= 255 and -1 fails -1 >= 0, while 255 passes.
  const bool inRange = n < 0 ? n >= static_cast<int64_t>(std::numeric_limits<T>::min())
                             : static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
  // The check on ptr refuses numbers that are not written as plain integers: "1.0" stops at the
  // dot and "1e3" at the e, although both have whole values. Overflow of int64_t shows up in ec.
  if (ec != std::errc() || ptr != last || !inRange) {
    return r.Note(typeError(v, where, type));
  }
  out = static_cast<T>(n);
}

// Fixes the type name for the plain 64-bit members. Only the kind and the 64-bit range are
// checked, not whether the number makes sense as an hour or a month.
void readInt(const Value& v, int64_t& out, Reading& r, const Where& where) { readInteger(v, out, r, where, "int"); }

void readBool(const Value& v, bool& out, Reading& r, const Where& where) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Bool) return r.Note(typeError(v, where, "bool"));
  out = v.boolean;
}

// As with the other scalar readers, null or a wrong kind leaves the old text in place; only the
// wrong kind is noted.
void readText(const Value& v, std::string& out, Reading& r, const Where& where) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::String) return r.Note(typeError(v, where, "string"));
  out = v.text;
}

// A weekday must be a JSON text naming a day; a bad name ends the reading.
Error readWeekday(const Value& v, Weekday& out) {
  if (v.kind == Kind::Null) return {};
  // Returned rather than noted, unlike in the scalar readers above: a number where a day name
  // belongs ends the reading just as an unknown name does. Whatever was read before it stays in
  // the caller's struct.
  if (v.kind != Kind::String) return NotOfType(v, "string");
  auto day = WeekdayFromName(v.text);
  if (!day) return day.error();
  out = *day;
  return {};
}

// A list: null empties it, a non-list is skipped, each element is read by `item`.
template <class T, class F>
Error readList(const Value& v, std::vector<T>& out, Reading& r, const Where& where, std::string_view type,
               F&& item) {
  if (v.kind == Kind::Null) {
    out.clear();
    return {};
  }
  // The list keeps its old contents here, because clearing happens only once the value is known to
  // be an array.
  if (v.kind != Kind::Array) {
    r.Note(typeError(v, where, type));
    return {};
  }
  // Makes a duplicate key replace the list instead of adding to it: "weeks":[1,2] followed by
  // "weeks":[3] leaves [3].
  out.clear();
  for (const Value& element : v.items) {
    // The slot is added before its value is read, so a skipped element still holds its place:
    // [1,"x",3] read as numbers gives [1,0,3] and a noted error. When `item` fails, the unfinished
    // element stays at the end of the list.
    out.emplace_back();
    if (Error err = item(element, out.back())) return err;
  }
  return {};
}

// The members of a record in document order (a later duplicate reads over an earlier one);
// a non-object is skipped.
template <class F>
Error readRecord(const Value& v, Reading& r, const Where& where, std::string_view type, F&& member) {
  // Null is not let through here. A reader whose value may be null has to check for it first, or
  // be called through readOptional, which handles null itself.
  if (v.kind != Kind::Object) {
    r.Note(typeError(v, where, type));
    return {};
  }
  // The callbacks answer an unknown key with an empty error, so extra members are ignored. Keys
  // are compared exactly, including their case.
  for (const auto& [key, value] : v.members) {
    if (Error err = member(key, value)) return err;
  }
  return {};
}

// An optional record: null makes it absent, an object is read into it (made present first).
template <class T, class F>
Error readOptional(const Value& v, std::optional<T>& out, Reading& r, const Where& where, std::string_view type,
                   F&& read) {
  if (v.kind == Kind::Null) {
    out.reset();
    return {};
  }
  // Tested before the record is made present, so a wrong kind cannot turn an absent record into an
  // empty one. An empty object does make it present, with default values.
  if (v.kind != Kind::Object) {
    r.Note(typeError(v, where, type));
    return {};
  }
  // A record that is already present is read over, not reset. Two "conditions" objects, one
  // setting users_idle and one setting once_a_day, therefore leave both set; a null between them
  // would drop the first.
  if (!out) out.emplace();
  return read(v, *out);
}

// The unit is taken as any text; an unknown one is refused only when AsSeconds is asked for a
// value. Null keeps the old duration, which matters for members that are not optional, such as an
// alarm's delay.
Error readDuration(const Value& v, Duration& out, Reading& r, const Where& where) {
  if (v.kind == Kind::Null) return {};
  return readRecord(v, r, where, "Duration", [&](const std::string& key, const Value& m) -> Error {
    if (key == "type") readText(m, out.Type, r, where.Member("Duration", key));
    if (key == "count") readInt(m, out.Count, r, where.Member("Duration", key));
    return {};
  });
}

// Has its own null check because it is also called directly for the ends of a time window and for
// list elements, where no readOptional stands in front.
Error readTimeOfDay(const Value& v, TimeOfDay& out, Reading& r, const Where& where) {
  if (v.kind == Kind::Null) return {};
  return readRecord(v, r, where, "TimeOfDay", [&](const std::string& key, const Value& m) -> Error {
    if (key == "hour") readInt(m, out.Hour, r, where.Member("TimeOfDay", key));
    if (key == "minute") readInt(m, out.Minute, r, where.Member("TimeOfDay", key));
    if (key == "second") readInt(m, out.Second, r, where.Member("TimeOfDay", key));
    return {};
  });
}

// Needs no null check: it is reached through readOptional, which has already dealt with null.
Error readDayOfYear(const Value& v, DayOfYear& out, Reading& r, const Where& where) {
  return readRecord(v, r, where, "DayOfYear", [&](const std::string& key, const Value& m) -> Error {
    if (key == "day") readInt(m, out.Day, r, where.Member("DayOfYear", key));
    if (key == "month") readInt(m, out.Month, r, where.Member("DayOfYear", key));
    if (key == "year") readInt(m, out.Year, r, where.Member("DayOfYear", key));
    return {};
  });
}

// An element's error carries the place of the list itself, so the text names the list and not
// which element was wrong.
Error readInts(const Value& v, std::vector<int64_t>& out, Reading& r, const Where& where) {
  return readList(v, out, r, where, "[]int", [&](const Value& e, int64_t& n) -> Error {
    readInt(e, n, r, where);
    return {};
  });
}

// Passes readWeekday's error on, so one bad day ends the whole reading, whereas a bad element in
// readInts or readTexts is only noted.
Error readWeekdays(const Value& v, std::vector<Weekday>& out, Reading& r, const Where& where) {
  return readList(v, out, r, where, "[]Weekday", [&](const Value& e, Weekday& d) { return readWeekday(e, d); });
}

Error readTexts(const Value& v, std::vector<std::string>& out, Reading& r, const Where& where) {
  return readList(v, out, r, where, "[]string", [&](const Value& e, std::string& s) -> Error {
    readText(e, s, r, where);
    return {};
  });
}

// Reads the members TimeAlarm takes over from Calendar. They sit beside the alarm's own keys in
// the JSON, not in a nested object, so the caller passes `record` to have errors name the record
// that really holds them.
Error readCalendarMember(const std::string& key, const Value& m, Calendar& out, Reading& r, const Where& where,
                         std::string_view record) {
  const Where at = where.Member(record, key);
  if (key == "monthdays") return readInts(m, out.Monthdays, r, at);
  if (key == "weekdays") return readWeekdays(m, out.Weekdays, r, at);
  if (key == "weeks") return readInts(m, out.Weeks, r, at);
  if (key == "months") return readInts(m, out.Months, r, at);
  // Used for both dates. It captures `at`, which already ends in the current key, so an error
  // names date_from or date_to correctly.
  auto day = [&](const Value& o, DayOfYear& d) { return readDayOfYear(o, d, r, at); };
  if (key == "date_from") return readOptional(m, out.DateFrom, r, at, "DayOfYear", day);
  if (key == "date_to") return readOptional(m, out.DateTo, r, at, "DayOfYear", day);
  return {};
}

// Handles the alarm's own keys first and leaves the rest to readCalendarMember. A key added to
// both would be taken here whenever its branch returns.
Error readTimeAlarm(const Value& v, TimeAlarm& out, Reading& r, const Where& where) {
  return readRecord(v, r, where, "TimeAlarm", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("TimeAlarm", key);
    auto duration = [&](const Value& o, Duration& d) { return readDuration(o, d, r, at); };
    auto time = [&](const Value& o, TimeOfDay& t) { return readTimeOfDay(o, t, r, at); };
    if (key == "rand_max_delay") return readOptional(m, out.RandMaxDelay, r, at, "Duration", duration);
    if (key == "repeat_at") {
      return readList(m, out.RepeatAt, r, at, "[]TimeOfDay", [&](const Value& e, TimeOfDay& t) -> Error {
        // An element of the wrong kind is noted and stays in the list as a default time, so [5,
        // {"hour":8}] gives two entries. A null element also gives a default time, but without an
        // error.
        if (e.kind != Kind::Null && e.kind != Kind::Object) {
          r.Note(typeError(e, at, "TimeOfDay"));
          return {};
        }
        return readTimeOfDay(e, t, r, at);
      });
    }
    if (key == "repeat_every") return readOptional(m, out.RepeatEvery, r, at, "Duration", duration);
    if (key == "run_later") readBool(m, out.RunLater, r, at);
    if (key == "time_from") return readOptional(m, out.TimeFrom, r, at, "TimeOfDay", time);
    if (key == "time_to") return readOptional(m, out.TimeTo, r, at, "TimeOfDay", time);
    if (key == "utc") readBool(m, out.UTC, r, at);
    if (key == "wake_on_lan") readBool(m, out.WakeOnLAN, r, at);
    // Reached by unknown keys and also by run_later, utc and wake_on_lan, whose branches do not
    // return. That is harmless as long as readCalendarMember has no key of the same name.
    return readCalendarMember(key, m, out, r, where, "TimeAlarm");
  });
}

// Shared by the logon and logoff alarms, which have the same members; `record` keeps their error
// texts apart.
template <class T>
Error readUserAlarm(const Value& v, T& out, Reading& r, const Where& where, std::string_view record) {
  return readRecord(v, r, where, record, [&](const std::string& key, const Value& m) -> Error {
    if (key == "user_sid") readText(m, out.UserSid, r, where.Member(record, key));
    if (key == "any_user") readBool(m, out.AnyUser, r, where.Member(record, key));
    return {};
  });
}

// Shared by the startup alarm and the one counted from the last execution. A null delay leaves the
// present delay unchanged.
template <class T>
Error readDelayAlarm(const Value& v, T& out, Reading& r, const Where& where, std::string_view record) {
  return readRecord(v, r, where, record, [&](const std::string& key, const Value& m) -> Error {
    if (key == "delay") return readDuration(m, out.Delay, r, where.Member(record, key));
    return {};
  });
}

Error readWindowsEventAlarm(const Value& v, WindowsEventAlarm& out, Reading& r, const Where& where) {
  return readRecord(v, r, where, "WindowsEventAlarm", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("WindowsEventAlarm", key);
    if (key == "log_name") readText(m, out.LogName, r, at);
    if (key == "event_source") readText(m, out.EventSource, r, at);
    // The accepted range comes from the field's C++ type, while the text goes only into the error.
    // If the field's type changes, the text has to change with it.
    if (key == "event_type") readInteger(m, out.EventType, r, at, "uint8");
    if (key == "event_id") readInteger(m, out.EventID, r, at, "uint32");
    return {};
  });
}

// Each alarm kind is its own optional, so several can be present at once. Null for the whole group
// changes nothing; null for a single kind removes that kind.
Error readAlarms(const Value& v, Alarms& out, Reading& r, const Where& where) {
  if (v.kind == Kind::Null) return {};
  return readRecord(v, r, where, "Alarms", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("Alarms", key);
    if (key == "time") {
      return readOptional(m, out.Time, r, at, "TimeAlarm", [&](const Value& o, TimeAlarm& a) {
        return readTimeAlarm(o, a, r, at);
      });
    }
    if (key == "logon") {
      return readOptional(m, out.Logon, r, at, "LogonAlarm", [&](const Value& o, LogonAlarm& a) {
        return readUserAlarm(o, a, r, at, "LogonAlarm");
      });
    }
    if (key == "logoff") {
      return readOptional(m, out.Logoff, r, at, "LogoffAlarm", [&](const Value& o, LogoffAlarm& a) {
        return readUserAlarm(o, a, r, at, "LogoffAlarm");
      });
    }
    if (key == "system_startup") {
      return readOptional(m, out.SystemStartup, r, at, "SystemStartupAlarm", [&](const Value& o, SystemStartupAlarm& a) {
        return readDelayAlarm(o, a, r, at, "SystemStartupAlarm");
      });
    }
    if (key == "system_shutdown") {
      // This alarm has no members to read: its presence is the whole information. {} switches it
      // on, null switches it off, and anything inside the object is ignored.
      return readOptional(m, out.SystemShutdown, r, at, "SystemShutdownAlarm",
                          [](const Value&, SystemShutdownAlarm&) { return Error(); });
    }
    if (key == "since_last_exec_time") {
      return readOptional(m, out.SinceLastExecTime, r, at, "SinceLastExecutionTimeAlarm",
                          [&](const Value& o, SinceLastExecutionTimeAlarm& a) {
                            return readDelayAlarm(o, a, r, at, "SinceLastExecutionTimeAlarm");
                          });
    }
    if (key == "windows_event") {
      return readOptional(m, out.WindowsEvent, r, at, "WindowsEventAlarm", [&](const Value& o, WindowsEventAlarm& a) {
        return readWindowsEventAlarm(o, a, r, at);
      });
    }
    return {};
  });
}

// Both ends are plain members rather than optionals, so a missing or null end keeps the value
// already in the window and cannot be told from one that was given.
Error readTimeWindow(const Value& v, TimeWindow& out, Reading& r, const Where& where) {
  return readRecord(v, r, where, "TimeWindow", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("TimeWindow", key);
    if (key == "time_from") return readTimeOfDay(m, out.TimeFrom, r, at);
    if (key == "time_to") return readTimeOfDay(m, out.TimeTo, r, at);
    if (key == "days_of_week") return readWeekdays(m, out.DaysOfWeek, r, at);
    if (key == "utc") readBool(m, out.UTC, r, at);
    return {};
  });
}

Error readConditions(const Value& v, Conditions& out, Reading& r, const Where& where) {
  return readRecord(v, r, where, "Conditions", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("Conditions", key);
    // Serves both the inside and the outside interval; the captured `at` belongs to the key being
    // read, so errors point to the right one.
    auto window = [&](const Value& o, TimeWindow& w) { return readTimeWindow(o, w, r, at); };
    if (key == "host_port_available") {
      return readOptional(m, out.HostPortAvailable, r, at, "HostPort", [&](const Value& o, HostPort& hp) {
        return readRecord(o, r, at, "HostPort", [&](const std::string& k, const Value& f) -> Error {
          // These two keys start with a capital, unlike the others in the document.
          // writeConditions spells them the same way, and the two must stay in step for a written
          // schedule to read back.
          if (k == "Host") readText(f, hp.Host, r, at.Member("HostPort", k));
          if (k == "Port") readInt(f, hp.Port, r, at.Member("HostPort", k));
          return {};
        });
      });
    }
    if (key == "min_battery_level_percent") readInt(m, out.MinBatteryLevelPercent, r, at);
    if (key == "non_metered_connection") readBool(m, out.NonMeteredConnection, r, at);
    if (key == "not_on_wifi_networks") return readTexts(m, out.NotOnWifiNetworks, r, at);
    if (key == "once_a_day") readBool(m, out.OnceADay, r, at);
    if (key == "outside_ip_ranges") return readTexts(m, out.OutsideIPRanges, r, at);
    if (key == "outside_time_interval") return readOptional(m, out.OutsideTimeInterval, r, at, "TimeWindow", window);
    if (key == "power_cable_plugged_in") readBool(m, out.PowerCabledPluggedIn, r, at);
    if (key == "users_idle") readBool(m, out.UsersIdle, r, at);
    if (key == "users_logged_off") readBool(m, out.UsersLoggedOff, r, at);
    if (key == "once_in_life") readBool(m, out.OnceInLife, r, at);
    if (key == "within_ip_ranges") return readTexts(m, out.WithinIPRanges, r, at);
    if (key == "within_time_interval") return readOptional(m, out.WithinTimeInterval, r, at, "TimeWindow", window);
    return {};
  });
}

Error readSchedule(const Value& v, Schedule& out, Reading& r, const Where& where) {
  // A document that is just null succeeds and leaves the schedule untouched; as a list element it
  // gives a default schedule.
  if (v.kind == Kind::Null) return {};
  return readRecord(v, r, where, "Schedule", [&](const std::string& key, const Value& m) -> Error {
    const Where at = where.Member("Schedule", key);
    if (key == "activation") {
      return readOptional(m, out.Activation, r, at, "ActivationSettings", [&](const Value& o, ActivationSettings& a) {
        return readRecord(o, r, at, "ActivationSettings", [&](const std::string& k, const Value& f) -> Error {
          if (k == "timeout") return readDuration(f, a.Timeout, r, at.Member("ActivationSettings", k));
          if (k == "action") readText(f, a.Action, r, at.Member("ActivationSettings", k));
          return {};
        });
      });
    }
    // Alarms are a plain member, so null keeps what is there, whereas null for activation or
    // conditions below and above makes them absent.
    if (key == "alarms") return readAlarms(m, out.Alarms, r, at);
    if (key == "conditions") {
      return readOptional(m, out.Conditions, r, at, "Conditions", [&](const Value& o, Conditions& c) {
        return readConditions(o, c, r, at);
      });
    }
    if (key == "prevent_sleep") readBool(m, out.PreventSleep, r, at);
    if (key == "type") readText(m, out.Type, r, at);
    return {};
  });
}

// ---- writing ----

using Json = nlohmann::ordered_json;

// ordered_json keeps members in the order they are added, so the order in these braces is the
// order in the output. A braced list of pairs that each start with a string becomes a JSON object.
Json writeDuration(const Duration& d) { return Json{{"type", d.Type}, {"count", d.Count}}; }

Json writeTimeOfDay(const TimeOfDay& t) { return Json{{"hour", t.Hour}, {"minute", t.Minute}, {"second", t.Second}}; }

Json writeDayOfYear(const DayOfYear& d) { return Json{{"day", d.Day}, {"month", d.Month}, {"year", d.Year}}; }

// Absent is written as null instead of leaving the key out, which readOptional turns back into
// absent. `write` has no way to report failure, so parts containing weekdays are written by hand
// in the callers.
template <class T, class F>
Json writeOptional(const std::optional<T>& v, F&& write) {
  return v ? write(*v) : Json(nullptr);
}

// Names are written, not numbers. A value outside 0 to 6 fails the whole write, and the error
// travels up through each caller.
Result<Json> writeWeekdays(const std::vector<Weekday>& days) {
  Json out = Json::array();
  for (Weekday d : days) {
    auto name = WeekdayName(d);
    if (!name) return Fail(name.error());
    out.push_back(*name);
  }
  return out;
}

Result<Json> writeTimeAlarm(const TimeAlarm& a) {
  auto weekdays = writeWeekdays(a.Weekdays);
  if (!weekdays) return Fail(weekdays.error());
  // Starts as an array because a default Json is null: an empty list must come out as [].
  Json repeatAt = Json::array();
  for (const auto& t : a.RepeatAt) repeatAt.push_back(writeTimeOfDay(t));
  return Json{{"monthdays", a.Monthdays},
              {"weekdays", *weekdays},
              {"weeks", a.Weeks},
              {"months", a.Months},
              {"date_from", writeOptional(a.DateFrom, writeDayOfYear)},
              {"date_to", writeOptional(a.DateTo, writeDayOfYear)},
              {"rand_max_delay", writeOptional(a.RandMaxDelay, writeDuration)},
              {"repeat_at", repeatAt},
              {"repeat_every", writeOptional(a.RepeatEvery, writeDuration)},
              {"run_later", a.RunLater},
              {"time_from", writeOptional(a.TimeFrom, writeTimeOfDay)},
              {"time_to", writeOptional(a.TimeTo, writeTimeOfDay)},
              {"utc", a.UTC},
              {"wake_on_lan", a.WakeOnLAN}};
}

template <class T>
Json writeUserAlarm(const T& a) {
  return Json{{"user_sid", a.UserSid}, {"any_user", a.AnyUser}};
}

Result<Json> writeAlarms(const Alarms& a) {
  // Stays null when there is no time alarm. It is spelled out instead of using writeOptional
  // because writing the weekdays can fail.
  Json time = nullptr;
  if (a.Time) {
    auto t = writeTimeAlarm(*a.Time);
    if (!t) return Fail(t.error());
    time = *t;
  }
  auto delayAlarm = [](const auto& d) { return Json{{"delay", writeDuration(d.Delay)}}; };
  // An empty object for system_shutdown is what keeps that alarm present when the text is read
  // back; null would read as absent.
  return Json{
      {"time", time},
      {"logon", writeOptional(a.Logon, writeUserAlarm<LogonAlarm>)},
      {"logoff", writeOptional(a.Logoff, writeUserAlarm<LogoffAlarm>)},
      {"system_startup", writeOptional(a.SystemStartup, delayAlarm)},
      {"system_shutdown", writeOptional(a.SystemShutdown, [](const auto&) { return Json::object(); })},
      {"since_last_exec_time", writeOptional(a.SinceLastExecTime, delayAlarm)},
      {"windows_event", writeOptional(a.WindowsEvent, [](const WindowsEventAlarm& w) {
         return Json{{"log_name", w.LogName},
                     {"event_source", w.EventSource},
                     {"event_type", w.EventType},
                     {"event_id", w.EventID}};
       })}};
}

Result<Json> writeTimeWindow(const TimeWindow& w) {
  auto days = writeWeekdays(w.DaysOfWeek);
  if (!days) return Fail(days.error());
  return Json{{"time_from", writeTimeOfDay(w.TimeFrom)},
              {"time_to", writeTimeOfDay(w.TimeTo)},
              {"days_of_week", *days},
              {"utc", w.UTC}};
}

Result<Json> writeConditions(const Conditions& c) {
  // Both windows start as null and are filled only when present, by hand, since their weekdays can
  // fail to be written.
  Json outside = nullptr;
  Json within = nullptr;
  if (c.OutsideTimeInterval) {
    auto w = writeTimeWindow(*c.OutsideTimeInterval);
    if (!w) return Fail(w.error());
    outside = *w;
  }
  if (c.WithinTimeInterval) {
    auto w = writeTimeWindow(*c.WithinTimeInterval);
    if (!w) return Fail(w.error());
    within = *w;
  }
  return Json{{"host_port_available", writeOptional(c.HostPortAvailable,
                                                    [](const HostPort& hp) {
                                                      return Json{{"Host", hp.Host}, {"Port", hp.Port}};
                                                    })},
              {"min_battery_level_percent", c.MinBatteryLevelPercent},
              {"non_metered_connection", c.NonMeteredConnection},
              {"not_on_wifi_networks", c.NotOnWifiNetworks},
              {"once_a_day", c.OnceADay},
              {"outside_ip_ranges", c.OutsideIPRanges},
              {"outside_time_interval", outside},
              {"power_cable_plugged_in", c.PowerCabledPluggedIn},
              {"users_idle", c.UsersIdle},
              {"users_logged_off", c.UsersLoggedOff},
              {"once_in_life", c.OnceInLife},
              {"within_ip_ranges", c.WithinIPRanges},
              {"within_time_interval", within}};
}

// Conditions and alarms are written first so that a failure returns before the schedule's own
// object is built.
Result<Json> writeSchedule(const Schedule& s) {
  auto alarms = writeAlarms(s.Alarms);
  if (!alarms) return Fail(alarms.error());
  Json conditions = nullptr;
  if (s.Conditions) {
    auto c = writeConditions(*s.Conditions);
    if (!c) return Fail(c.error());
    conditions = *c;
  }
  return Json{{"activation", writeOptional(s.Activation,
                                           [](const ActivationSettings& a) {
                                             return Json{{"timeout", writeDuration(a.Timeout)}, {"action", a.Action}};
                                           })},
              {"alarms", *alarms},
              {"conditions", conditions},
              {"prevent_sleep", s.PreventSleep},
              {"type", s.Type}};
}

// Indent -1 gives one line without extra blanks, and false leaves non-ASCII characters as UTF-8.
// With `replace`, invalid UTF-8 in a text becomes the replacement character; the default handler
// would throw from here.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- value texts ----

std::string fmtBool(bool b) { return b ? "true" : "false"; }

// Numbers 1, 2 and 3 give [1 2 3], and an empty list gives [].
template <class T, class F>
std::string fmtList(const std::vector<T>& items, F&& one) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += one(items[i]);
  }
  return out + "]";
}

// Texts are not quoted, so "a b" and "c" print as [a b c]. The result is for display and cannot be
// split back into its elements.
std::string fmtTexts(const std::vector<std::string>& v) {
  return fmtList(v, [](const std::string& s) { return s; });
}

template <class T, class F>
std::string fmtOptional(const std::optional<T>& v, F&& one) {
  return v ? one(*v) : "<nil>";
}

// Values appear by position without names, so the callers' argument order is the format: "minutes"
// and "5" give {minutes 5}.
std::string fmtRecord(std::initializer_list<std::string> fields) {
  std::string out = "{";
  // A flag rather than a look at `out`, so that an empty first field still gets its separator: ""
  // and "5" give { 5}.
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ' ';
    out += f;
    first = false;
  }
  return out + "}";
}

// Format is overloaded, so its bare name cannot be passed where a template deduces the callable's
// type. These wrappers give fmtOptional and fmtList one definite function each.
std::string fmtTimeOfDay(const TimeOfDay& v) { return Format(v); }
std::string fmtDayOfYear(const DayOfYear& v) { return Format(v); }
std::string fmtDuration(const Duration& v) { return Format(v); }

std::string fmtCalendar(const Calendar& c) {
  return fmtRecord({Format(c.Monthdays), Format(c.Weekdays), Format(c.Weeks), Format(c.Months),
                    fmtOptional(c.DateFrom, fmtDayOfYear), fmtOptional(c.DateTo, fmtDayOfYear)});
}

std::string fmtTimeAlarm(const TimeAlarm& a) {
  // The calendar part prints as its own nested record, so the text starts with two braces,
  // although its members lie flat among the alarm's in the JSON.
  return fmtRecord({fmtCalendar(a), fmtOptional(a.RandMaxDelay, fmtDuration), fmtList(a.RepeatAt, fmtTimeOfDay),
                    fmtOptional(a.RepeatEvery, fmtDuration), fmtBool(a.RunLater), fmtOptional(a.TimeFrom, fmtTimeOfDay),
                    fmtOptional(a.TimeTo, fmtTimeOfDay), fmtBool(a.UTC), fmtBool(a.WakeOnLAN)});
}

template <class T>
std::string fmtUserAlarm(const T& a) {
  return fmtRecord({a.UserSid, fmtBool(a.AnyUser)});
}

std::string fmtAlarms(const Alarms& a) {
  // Wraps the duration once more because the alarm is itself a record: a delay of 5 minutes prints
  // as {{minutes 5}}.
  auto delay = [](const auto& d) { return fmtRecord({Format(d.Delay)}); };
  return fmtRecord({fmtOptional(a.Time, fmtTimeAlarm), fmtOptional(a.Logon, fmtUserAlarm<LogonAlarm>),
                    fmtOptional(a.Logoff, fmtUserAlarm<LogoffAlarm>), fmtOptional(a.SystemStartup, delay),
                    fmtOptional(a.SystemShutdown, [](const auto&) { return std::string("{}"); }),
                    fmtOptional(a.SinceLastExecTime, delay), fmtOptional(a.WindowsEvent, [](const WindowsEventAlarm& w) {
                      return fmtRecord({w.LogName, w.EventSource, std::to_string(w.EventType),
                                        std::to_string(w.EventID)});
                    })});
}

std::string fmtTimeWindow(const TimeWindow& w) {
  return fmtRecord({Format(w.TimeFrom), Format(w.TimeTo), Format(w.DaysOfWeek), fmtBool(w.UTC)});
}

std::string fmtConditions(const Conditions& c) {
  return fmtRecord(
      {fmtOptional(c.HostPortAvailable,
                   [](const HostPort& hp) { return fmtRecord({hp.Host, std::to_string(hp.Port)}); }),
       std::to_string(c.MinBatteryLevelPercent), fmtBool(c.NonMeteredConnection), fmtTexts(c.NotOnWifiNetworks),
       fmtBool(c.OnceADay), fmtTexts(c.OutsideIPRanges), fmtOptional(c.OutsideTimeInterval, fmtTimeWindow),
       fmtBool(c.PowerCabledPluggedIn), fmtBool(c.UsersIdle), fmtBool(c.UsersLoggedOff), fmtBool(c.OnceInLife),
       fmtTexts(c.WithinIPRanges), fmtOptional(c.WithinTimeInterval, fmtTimeWindow)});
}

}  // namespace

// Takes three-letter names in any ASCII case, independent of the locale: "Mon" gives 1, while
// "monday" is refused. The error shows the lowered text, not the name as it was given.
Result<Weekday> WeekdayFromName(std::string_view name) {
  std::string lowered(name);
  for (char& ch : lowered) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (size_t i = 0; i < kWeekdayNames.size(); ++i) {
    if (kWeekdayNames[i] == lowered) return static_cast<Weekday>(i);
  }
  return Fail(Error("unknown weekday " + lowered));
}

Result<std::string> WeekdayName(Weekday day) {
  // Widened to a signed 64-bit number so that a negative value is caught by the range check before
  // it could be used as an index.
  const int64_t n = day;
  if (n < 0 || n >= static_cast<int64_t>(kWeekdayNames.size())) {
    return Fail(Error("unknown weekday " + std::to_string(n)));
  }
  return std::string(kWeekdayNames[static_cast<size_t>(n)]);
}

// Units must match exactly, in lower case and plural. A day is a fixed 86400 seconds, and a
// negative count gives a negative result: -2 minutes is -120.
Result<int64_t> Duration::AsSeconds() const {
  int64_t unit = 0;
  if (Type == "seconds") {
    unit = 1;
  } else if (Type == "minutes") {
    unit = 60;
  } else if (Type == "hours") {
    unit = 3600;
  } else if (Type == "days") {
    unit = 86400;
  } else {
    return Fail(Error("duration type \"" + Type + "\" has no value in seconds"));
  }
  int64_t seconds = 0;
  // Checks the product itself instead of limiting Count beforehand. 106751991167300 days still fit
  // into int64_t; one day more is refused.
  if (__builtin_mul_overflow(Count, unit, &seconds)) {
    return Fail(Error("duration of " + std::to_string(Count) + " " + Type + " is too long"));
  }
  return seconds;
}

// An error does not mean `out` is unchanged. Only a parse failure is sure to leave it alone:
// {"type":5,"prevent_sleep":true} sets PreventSleep and still returns the type error.
Error UnmarshalSchedule(std::string_view json, Schedule& out) {
  auto doc = jsondoc::Parse(json);
  if (!doc) return doc.error();
  Reading r;
  if (Error err = readSchedule(*doc, out, r, Where{"Schedule", ""})) return err;
  return r.first;
}

Error UnmarshalSchedules(std::string_view json, std::vector<Schedule>& out) {
  auto doc = jsondoc::Parse(json);
  if (!doc) return doc.error();
  Reading r;
  // Null empties the list, unlike in UnmarshalSchedule, where it changes nothing.
  if (doc->kind == Kind::Null) {
    out.clear();
    return {};
  }
  // Returned at once, before the list is cleared, so the caller's schedules survive a document of
  // the wrong shape.
  if (doc->kind != Kind::Array) return NotOfType(*doc, "[]Schedule");
  Error err = readList(*doc, out, r, Where{"Schedule", ""}, "[]Schedule", [&](const Value& e, Schedule& s) -> Error {
    if (e.kind != Kind::Null && e.kind != Kind::Object) {
      r.Note(NotOfType(e, "Schedule"));
      return {};
    }
    // Each element starts again with an empty path, so an error names the member within its
    // schedule but not which schedule it was.
    return readSchedule(e, s, r, Where{"Schedule", ""});
  });
  // An error that ended the reading wins over a noted one, even when the noted one came earlier in
  // the document.
  return err ? err : r.first;
}

Result<std::string> MarshalSchedule(const Schedule& schedule) {
  auto j = writeSchedule(schedule);
  if (!j) return Fail(j.error());
  return dump(*j);
}

// All or nothing: a single schedule that cannot be written fails the call, and no partial text is
// returned. An empty vector gives [].
Result<std::string> MarshalSchedules(const std::vector<Schedule>& schedules) {
  Json list = Json::array();
  for (const auto& s : schedules) {
    auto j = writeSchedule(s);
    if (!j) return Fail(j.error());
    list.push_back(std::move(*j));
  }
  return dump(list);
}

std::string Format(const TimeOfDay& v) {
  return fmtRecord({std::to_string(v.Hour), std::to_string(v.Minute), std::to_string(v.Second)});
}

std::string Format(const DayOfYear& v) {
  return fmtRecord({std::to_string(v.Day), std::to_string(v.Month), std::to_string(v.Year)});
}

std::string Format(const Duration& v) { return fmtRecord({v.Type, std::to_string(v.Count)}); }

std::string Format(const std::vector<int64_t>& v) {
  return fmtList(v, [](int64_t n) { return std::to_string(n); });
}

// Prints the numbers, not the names, so Monday and Wednesday give [1 3]. It therefore cannot fail
// on a value WeekdayName would refuse.
std::string Format(const std::vector<Weekday>& v) {
  return fmtList(v, [](Weekday d) { return std::to_string(static_cast<int64_t>(d)); });
}

// With no activation, alarms or conditions, PreventSleep false and Type "x", the result is {<nil>
// {<nil> <nil> <nil> <nil> <nil> <nil> <nil>} <nil> false x}: the alarms are a plain member, so
// their braces appear even when no alarm is set.
std::string Format(const Schedule& v) {
  return fmtRecord({fmtOptional(v.Activation,
                                [](const ActivationSettings& a) { return fmtRecord({Format(a.Timeout), a.Action}); }),
                    fmtAlarms(v.Alarms), fmtOptional(v.Conditions, fmtConditions), fmtBool(v.PreventSleep), v.Type});
}

}  // namespace plovet::sched
