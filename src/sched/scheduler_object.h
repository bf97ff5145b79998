#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "model/application.h"
#include "model/schedule.h"
#include "sched/universal_schedule.h"

namespace plovet::sched {

// SchedulerObject is an executor of schedules. The schedule id is chosen by the caller and names
// the schedule in the executor from then on. Implementations are called from the manager's loop
// and from the schedule callback handler at the same time.
class SchedulerObject {
 public:
  virtual ~SchedulerObject() = default;

  // Removes the schedule `id`.
  virtual Error Cancel(const std::string& id) = 0;
  // Puts `schedule` into execution under `id` for `application`. The record (ID, ApplicationID,
  // ContextID, PolicyID, NextRunTime), or none when there was nothing to schedule.
  virtual Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& schedule, const std::string& id,
                                                      const model::Application& application) = 0;
  // The next run time of schedule `id` as an RFC 3339 text.
  virtual Result<std::string> GetNextRunTime(const std::string& id) = 0;
};

}  // namespace plovet::sched
