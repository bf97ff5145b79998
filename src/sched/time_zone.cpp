/*
 * Turns a wall-clock reading into an instant: a fixed offset needs plain arithmetic, while the
 * machine's zone goes through the C library's mktime. LoadLocation picks one of the two by name,
 * and the caller then works through TimeZone::At.
 */
#include "sched/time_zone.h"

#include <time.h>

#include <cerrno>
#include <limits>

namespace plovet::sched {

Result<Time> FixedZone::At(const WallClock& wall) const {
  int64_t days = DaysFromCivil(wall.Year, wall.Month, wall.Day);
  int64_t local = days * 86400 + wall.Hour * 3600 + wall.Minute * 60 + wall.Second;
  // The offset counts east of UTC, so it is subtracted: 14:30 at +7200 is 12:30 UTC.
  Time t = Time::Unix(local - offset_, 0);
  return offset_ == 0 ? t : t.InOffset(offset_);
}

Result<Time> LocalZone::At(const WallClock& wall) const {
  if (wall.Year - 1900 < std::numeric_limits<int>::min() || wall.Year - 1900 > std::numeric_limits<int>::max()) {
    return Fail(Error("year " + std::to_string(wall.Year) + " out of range"));
  }
  struct tm tm {};
  tm.tm_year = static_cast<int>(wall.Year - 1900);
  tm.tm_mon = wall.Month - 1;
  tm.tm_mday = wall.Day;
  tm.tm_hour = wall.Hour;
  tm.tm_min = wall.Minute;
  tm.tm_sec = wall.Second;
  tm.tm_isdst = -1;  // let the zone's rules decide
  // -1 is also the valid instant one second before the epoch, so errno, cleared first, marks a
  // real failure.
  errno = 0;
  time_t when = ::mktime(&tm);
  if (when == static_cast<time_t>(-1) && errno != 0) return Fail(Error("time out of range for the local zone"));
  // mktime filled tm with the normalised reading and its offset.
  return Time::Unix(static_cast<int64_t>(when), 0).InOffset(static_cast<int32_t>(tm.tm_gmtoff));
}

Result<std::shared_ptr<const TimeZone>> LoadLocation(std::string_view name) {
  if (name == "Local") return std::make_shared<const LocalZone>();
  if (name.empty() || name == "UTC") return std::make_shared<const FixedZone>(0);
  return Fail(Error("unknown time zone " + std::string(name)));
}

}  // namespace plovet::sched
