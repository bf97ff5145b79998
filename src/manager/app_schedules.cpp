#include <mutex>
#include <string>
#include <vector>

#include "manager/manager.h"

namespace plovet::manager {

PolicyTemp Manager::policyGetTemp(const std::string& policyType) {
  return schedClient != nullptr ? schedClient->PolicyGetTemp(policyType) : PolicyTemp::Continuous;
}

// Validates the policy with its unit, then has the scheduling client create the application's
// schedules and records them. A schedule that cannot be recorded is cancelled again and fails
// the creation.
Error Manager::createSchedules(const model::Application& application, const model::Policy& policy) {
  if (Error err = unitsClient->Validate(application, policy)) {
    logger->Error("Push: Validation with unit failed",
                  {log::Str("app_id", application.ID), log::Str("policy_id", application.PolicyID), log::Err(err)});
    return err;
  }
  if (schedClient == nullptr) return Error("no scheduling client to create schedules with");

  // Schedules already recorded for the application come from a creation whose push was cut short
  // before the application was recorded as deployed; they are cancelled first, or they would go
  // on firing beside the new ones with nothing left to cancel them.
  if (Error err = revokeSchedules(application)) return err;

  Result<std::vector<model::Schedule>> schedules = schedClient->PolicySchedule(application, policy);
  if (!schedules) {
    logger->Error("Failed to schedule policy", {log::Str("app_id", application.ID),
                                                log::Str("policy_type", policy.Type), log::Err(schedules.error())});
    model::Application failed = application;
    failed.Status = model::ApplicationStatus::Error;
    if (Error err = storage->UpdateApplication(failed)) {
      logger->Error("Push: Could not update application",
                    {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
    }
    return schedules.error();
  }
  // A schedule left without a record would fire for ever with nothing to cancel it: it is
  // cancelled at once, and the creation fails so that the application is marked as failed.
  Error unrecorded;
  for (const model::Schedule& schedule : *schedules) {
    Error err = storage->AddSchedule(schedule);
    if (!err) continue;
    logger->Error("Could not save schedule",
                  {log::Str("app_id", application.ID), log::Str("sched_id", schedule.ID), log::Err(err)});
    if (Error cancelled = schedClient->PolicyCancelSchedule(application.PolicyType, schedule.ID)) {
      logger->Error("Failed to cancel schedule",
                    {log::Str("app_id", application.ID), log::Str("sched_id", schedule.ID), log::Err(cancelled)});
    }
    if (!unrecorded) unrecorded = Error::Wrap("could not save schedule " + schedule.ID + ": " + err.message(), err);
  }
  return unrecorded;
}

// Cancels the application's schedules and the tasks they started, forgetting each once it is
// cancelled. The first failure ends the revocation; the next push goes on from what is left.
Error Manager::revokeSchedules(const model::Application& application) {
  std::unique_lock lock = lockSchedulesBehindFirings();
  Result<std::vector<model::Schedule>> schedules = storage->GetSchedulesForApp(application);
  if (!schedules) {
    logger->Error("Failed to get schedules/jobs for certain app",
                  {log::Str("app_id", application.ID), log::Err(schedules.error())});
    return Error("Failed to get schedules/jobs err: " + schedules.error().message());
  }
  for (const model::Schedule& schedule : *schedules) {
    logger->Debug("Revoking schedules", {log::Str("app_id", application.ID), log::Str("sched_id", schedule.ID)});
    Error cancelled = schedClient != nullptr ? schedClient->PolicyCancelSchedule(application.PolicyType, schedule.ID)
                                             : Error("no scheduling client to cancel schedules with");
    if (cancelled) {
      logger->Error("Failed to cancel schedule",
                    {log::Str("app_id", application.ID), log::Str("sched_id", schedule.ID), log::Err(cancelled)});
      return Error("Failed to cancel schedule with id: " + schedule.ID + " err: " + cancelled.message());
    }
    Result<std::vector<model::Task>> tasks = storage->GetTasksForSchedule(schedule.ID);
    if (!tasks) {
      logger->Error("failed to get tasks from db",
                    {log::Str("sched_id", schedule.ID), log::Str("app_id", application.ID), log::Err(tasks.error())});
      return Error("Failed to get tasks from db: " + schedule.ID + " err: " + tasks.error().message());
    }
    for (const model::Task& task : *tasks) {
      if (Error err = schedClient->PolicyCancelTask(task.ID)) {
        logger->Error("Failed to cancel task",
                      {log::Str("app_id", application.ID), log::Str("task", task.ID), log::Err(err)});
        return Error("Failed to cancel task: " + task.ID + " err: " + err.message());
      }
      if (Error err = storage->DeleteTask(task.ID)) {
        logger->Error("failed to delete task from db",
                      {log::Str("task_id", task.ID), log::Str("app_id", application.ID), log::Err(err)});
        return Error("Failed to delete task: " + task.ID + " err: " + err.message());
      }
    }
    if (Error err = storage->DeleteSchedule(schedule.ID)) {
      logger->Error("Failed to delete record from storage", {log::Err(err)});
      return Error("Failed to to delete record from storage: " + err.message());
    }
  }
  return {};
}

}  // namespace plovet::manager
