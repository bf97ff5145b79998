#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rfc3339.h"

namespace plovet::sched {

// A reading of a wall clock: a calendar date and a time of day, without a zone.
struct WallClock {
  int64_t Year = 0;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// TimeZone maps the wall-clock readings of a place to instants. Implementations are immutable and
// safe to use from several threads.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // The instant that the wall clock of this zone shows as `wall`, written with the zone's offset
  // at that instant. A reading that the zone skips (a daylight-saving gap) is moved on the way
  // the C library's mktime moves it.
  virtual Result<Time> At(const WallClock& wall) const = 0;
};

// A zone with one fixed offset east of UTC (UTC itself for offset 0).
class FixedZone final : public TimeZone {
 public:
  explicit FixedZone(int32_t offset_seconds) : offset_(offset_seconds) {}
  Result<Time> At(const WallClock& wall) const override;

 private:
  int32_t offset_;
};

// The machine's local zone, as the C library sees it (TZ, else /etc/localtime).
class LocalZone final : public TimeZone {
 public:
  Result<Time> At(const WallClock& wall) const override;
};

// Loads a time zone by name.
using LocationLoader = std::function<Result<std::shared_ptr<const TimeZone>>(std::string_view name)>;

// The platform's loader: "Local" is the machine's local zone, "" and "UTC" are UTC; other
// names fail with "unknown time zone NAME" (zone database files are not read).
Result<std::shared_ptr<const TimeZone>> LoadLocation(std::string_view name);

}  // namespace plovet::sched
