#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/rfc3339.h"

namespace plovet::model {

// Schedule is one schedule created for an application; NextRunTime is an RFC 3339 text.
struct Schedule {
  std::string ID{};
  std::string ApplicationID{};
  std::string ContextID{};
  std::string PolicyID{};
  std::string NextRunTime{};

  // "(ScheduleID: %s, ApplicationID: %s, NextRunTime: %s)".
  std::string String() const;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Task is one task created under a schedule.
struct Task {
  std::string ID{};
  std::string ScheduleID{};
  std::string ApplicationID{};

  friend bool operator==(const Task&, const Task&) = default;
};

// The earliest NextRunTime of the schedules (the first of equal times), skipping texts that are not
// RFC 3339; absent when none parses. The result keeps the zone it was written in.
std::optional<Time> MinNextRunTime(const std::vector<Schedule>& schedules);

}  // namespace plovet::model
