#pragma once

#include "manager/manager.h"

namespace plovet::manager {

// Reaches the manager's private operations on the schedules and tasks of applications.
struct SchedulesProbe {
  static Result<bool> TasksForAppExist(Manager& m, const model::Application& app) { return m.tasksForAppExist(app); }
  static Error Create(Manager& m, const model::Application& app, const model::Policy& policy) {
    return m.createSchedules(app, policy);
  }
  static Error Revoke(Manager& m, const model::Application& app) { return m.revokeSchedules(app); }
  static Error Cleanup(Manager& m) { return m.cleanupCompletedTasks(); }
};

}  // namespace plovet::manager
