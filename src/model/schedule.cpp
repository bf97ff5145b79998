/*
 * Formats a schedule as text and finds the earliest run time of a list in one pass.
 */
#include "model/schedule.h"

namespace plovet::model {

std::string Schedule::String() const {
  return "(ScheduleID: " + ID + ", ApplicationID: " + ApplicationID + ", NextRunTime: " + NextRunTime + ")";
}

std::optional<Time> MinNextRunTime(const std::vector<Schedule>& schedules) {
  std::optional<Time> earliest;
  for (const auto& schedule : schedules) {
    auto t = ParseRFC3339(schedule.NextRunTime);
    if (!t) continue;
    // Strictly before, so a later equal instant does not replace the first.
    if (!earliest || t->Before(*earliest)) earliest = *t;
  }
  return earliest;
}

}  // namespace plovet::model
