#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_text.h"
#include "manager/difference.h"
#include "manager/manager.h"

namespace plovet::manager {

namespace {

// Only these two statuses let a firing start tasks; a status added to the model is refused until
// it is listed here.
bool mayRun(model::ApplicationStatus status) {
  return status == model::ApplicationStatus::Deployed || status == model::ApplicationStatus::Completed;
}

}  // namespace

Error Manager::OnTime(const std::string& scheduleID) {
  std::lock_guard lock(schedulesTableMux);
  // Firings run one at a time, so a recorded run never overlaps another. The loop's pushes wait for
  // the same lock: while this thread holds it, its retried exchanges end at their first retryable
  // answer instead of pausing, so that a busy service cannot stall the loop behind this firing.
  loop::PauseBan::Scope noPauses(pauseBan_.get());
  // A loop waiting for the lock is kept alive by this thread's progress meanwhile.
  firingThread_.store(std::this_thread::get_id());
  recorder_->StepStarted(Step::ScheduledRun);
  Error err = onTime(scheduleID);
  recorder_->StepEnded(Step::ScheduledRun, err);
  firingThread_.store(std::thread::id());
  return err;
}

std::unique_lock<std::mutex> Manager::lockSchedulesBehindFirings() {
  std::unique_lock lock(schedulesTableMux, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  loop::KeepAlive::StandIn firings(*keepAlive_, firingThread_);
  lock.lock();
  return lock;
}

// Called with schedulesTableMux held.
Error Manager::onTime(const std::string& scheduleID) {

  Result<model::Schedule> found = storage->GetSchedule(scheduleID);
  if (!found) {
    return Error("sched: couldn't get Schedule with passed ID " + BoundedText(scheduleID) + ", (" +
                 found.error().message() + ")");
  }
  model::Schedule schedule = *found;

  Result<model::Application> owner = storage->FindApplication(schedule.PolicyID, schedule.ContextID);
  if (!owner) {
    return Error("sched: couldn't get Application for corresponding Schedule " + scheduleID +
                 ", PolicyID: " + schedule.PolicyID + ", ContextID: " + schedule.ContextID + ", (" +
                 owner.error().message() + ")");
  }
  const model::Application& application = *owner;

  // Waiting for redeployment, revocation or features, or failed: the schedule's runs are skipped.
  if (!mayRun(application.Status)) {
    logger->Warn("sched: Possible synchronization issue. Unexpected application status",
                 {log::Str("app", application.String()), log::Str("app_status", model::String(application.Status))});
    return {};
  }

  Result<model::Policy> policy = storage->GetPolicy(application.PolicyID);
  if (!policy) {
    logger->Error("sched: Failed to get corresponding policy",
                  {log::Str("app_id", application.ID), log::Str("policy_id", application.PolicyID),
                   log::Err(policy.error())});
    return Error("no policy for app " + application.String() + " " + policy.error().message());
  }

  Result<gateways::wkr::Resource> resource =
      wkrClient != nullptr ? wkrClient->GetWKRResource(false)
                           : Result<gateways::wkr::Resource>(Fail(Error("no resource client")));
  if (!resource) {
    logger->Error("sched: Failed to get WKR resource", {log::Err(resource.error())});
    return Error("failed to get WKR resource: " + resource.error().message());
  }

  Result<std::vector<std::string>> taskIDs =
      schedClient != nullptr ? schedClient->PolicySetTaskSchedule(application, *policy, resource->Title)
                             : Result<std::vector<std::string>>(Fail(Error("no scheduling client")));
  if (!taskIDs) {
    logger->Error("sched: Failed to set task into LTM",
                  {log::Str("app_id", application.ID), log::Str("policy_id", application.PolicyID),
                   log::Err(taskIDs.error())});
    return Error("failed to set task on execution " + application.String() + " (" + taskIDs.error().message() + ")");
  }

  // The started tasks are recorded before anything else can fail, or nothing could cancel them.
  for (const std::string& taskID : *taskIDs) {
    if (Error err = storage->AddTask(model::Task{taskID, scheduleID, application.ID})) {
      logger->Error("sched: could not create task db object", {log::Str("task_id", taskID), log::Err(err)});
      return Error("failed to create task " + taskID + ", for app " + application.String() + ", (" + err.message() +
                   ")");
    }
  }

  std::string nextRunTime;
  std::shared_ptr<sched::SchedulerObject> scheduler = schedClient->GetSchedulerObject(application.PolicyType);
  Result<std::string> next = scheduler != nullptr
                                 ? scheduler->GetNextRunTime(scheduleID)
                                 : Result<std::string>(Fail(Error("no scheduler for policy type " + application.PolicyType)));
  if (next) {
    nextRunTime = *next;
  } else {
    logger->Error("sched: Couldn't get next run time of schedule",
                  {log::Str("sched_id", scheduleID), log::Err(next.error())});
  }
  schedule.NextRunTime = nextRunTime;
  if (Error err = storage->UpdateSchedule(schedule)) {
    logger->Error("sched: could not update schedule", {log::Str("id", scheduleID), log::Err(err)});
    return Error("failed to update schedule " + application.String() + ", " + schedule.String() + " (" +
                 err.message() + ")");
  }

  logger->Info("sched: Policy passed to LTM for execution",
               {log::Json("task_id", JSONList(*taskIDs)), log::Str("app_id", application.ID)});

  // Never waits: a report of the application already queued covers this one.
  ReportAppNow(application.ID);
  return {};
}

}  // namespace plovet::manager
