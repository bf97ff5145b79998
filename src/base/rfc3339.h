#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace plovet {

// Time is an instant together with the zone it was written in: UTC (written "Z") or a fixed
// offset east of UTC (written "+hh:mm"/"-hh:mm", "+00:00" included). It mirrors a Go time.Time
// without monotonic reading: == holds only for the same instant in the same zone, so
// "2030-01-01T00:00:00Z" and "2030-01-01T00:00:00+00:00" differ; SameInstant ignores the zone.
// A default-constructed Time is the zero time, 0001-01-01T00:00:00Z, used for absent timestamps.
// A plain value: safe to copy between threads.
class Time {
 public:
  // Calendar fields of a time in its own zone.
  struct Civil {
    int64_t year;
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..59
    int32_t nanosecond;
    int32_t offset_seconds;
    bool utc;
  };

  Time() = default;

  // The instant `unix_seconds` + `nanoseconds` (0..999999999) in UTC.
  static Time Unix(int64_t unix_seconds, int32_t nanoseconds);
  // The same instant shown in a fixed zone `offset_seconds` east of UTC.
  Time InOffset(int32_t offset_seconds) const;
  // The same instant in UTC.
  Time InUTC() const;
  // A system clock reading in UTC, or in the local zone of this machine at that instant.
  static Time FromSystem(SystemTime t);
  static Time FromSystemLocal(SystemTime t);
  // The instant as a system clock reading, saturated at the limits of SystemTime.
  SystemTime ToSystem() const;

  bool IsZero() const;
  bool IsUTC() const { return utc_; }
  int32_t OffsetSeconds() const { return utc_ ? 0 : offset_; }
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanoseconds() const { return nsec_; }
  Civil ToCivil() const;

  bool Before(const Time& other) const;
  bool After(const Time& other) const { return other.Before(*this); }
  bool SameInstant(const Time& other) const { return sec_ == other.sec_ && nsec_ == other.nsec_; }

  friend bool operator==(const Time& a, const Time& b) {
    return a.SameInstant(b) && a.utc_ == b.utc_ && a.OffsetSeconds() == b.OffsetSeconds();
  }

 private:
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  bool utc_ = true;
  int32_t offset_ = 0;
};

// Parses an RFC 3339 text the way Go's time.Parse(time.RFC3339, text) does: date, "T", time
// (the hour may have one digit), an optional fraction after "." or "," (digits beyond the ninth
// are dropped), and "Z" or a ±hh:mm offset. The error texts are Go's ("parsing time ...").
Result<Time> ParseRFC3339(std::string_view text);

// Go's RFC3339Nano and RFC3339 layouts: the fraction without trailing zeros (left out when
// zero) or no fraction at all; "Z" for any zero offset, else ±hh:mm.
std::string FormatRFC3339Nano(const Time& t);
std::string FormatRFC3339(const Time& t);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);

}  // namespace plovet
