#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "model/application.h"
#include "model/policy.h"
#include "model/schedule.h"
#include "sched/scheduler_object.h"

namespace plovet::sched {

// How a policy type runs: as a standing deployment on its unit, or by schedules that fire.
enum class PolicyTemp : int { Continuous = 0, Scheduled = 1 };

// "Continuous", "Scheduled", or "Unknown" for any other value.
std::string_view String(PolicyTemp temp);

// PolicySchedulingClient is the manager's single entry to scheduling: whether a policy type is
// scheduled, the schedules of an application with their executors, and the tasks that runs of a
// policy start in the agent's task manager. Used from the manager's loop and from the schedule
// callback handler at the same time; implementations keep no state that changes after assembly.
class PolicySchedulingClient {
 public:
  virtual ~PolicySchedulingClient() = default;

  virtual PolicyTemp PolicyGetTemp(const std::string& policyType) = 0;
  virtual bool IsPolicyScheduledBuiltin(const model::Policy& policy) = 0;
  virtual bool IsPolicyScheduledCustom(const model::Policy& policy) = 0;
  // The executor of the schedules of `policyType`.
  virtual std::shared_ptr<SchedulerObject> GetSchedulerObject(const std::string& policyType) = 0;
  virtual std::shared_ptr<SchedulerObject> LocalScheduler() = 0;

  // Obtains the application's schedules from its units and puts them into execution; the
  // records of the schedules created, with their ids.
  virtual Result<std::vector<model::Schedule>> PolicySchedule(const model::Application& application,
                                                               const model::Policy& policy) = 0;
  virtual Error PolicyCancelSchedule(const std::string& policyType, const std::string& scheduleID) = 0;
  virtual Error PolicyCompleteSchedule(const std::string& scheduleID) = 0;

  // Start the policy's tasks in the task manager; the ids of the tasks created. A fired schedule
  // starts them as "BY_SCHEDULE"; a run on demand as the session's user.
  virtual Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application& application,
                                                                  const model::Policy& policy,
                                                                  const std::string& contextName) = 0;
  virtual Result<std::vector<std::string>> PolicySetTaskUser(const model::Application& application,
                                                              const model::Policy& policy, const std::string& tag,
                                                              const std::string& sessionName,
                                                              const std::string& sessionLogin,
                                                              const std::string& contextName) = 0;
  // A task that is already gone counts as cancelled.
  virtual Error PolicyCancelTask(const std::string& taskID) = 0;
  // The ids among `taskIDs` whose task has completed; an empty list asks nothing.
  virtual Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) = 0;
};

}  // namespace plovet::sched
