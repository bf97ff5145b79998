#pragma once

#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gateways/wkr/client.h"
#include "manager/sched_client.h"

namespace plovet::manager::pushtest {

// FakeScheduler answers the next run time of every schedule with `next` (or fails with `error`).
class FakeScheduler final : public sched::SchedulerObject {
 public:
  // An unexpected call comes back as an error rather than passing as a success.
  Error Cancel(const std::string&) override { return Error("not used"); }
  Result<std::optional<model::Schedule>> Exec(const sched::UniversalSchedule&, const std::string&,
                                              const model::Application&) override {
    return Fail(Error("not used"));
  }
  Result<std::string> GetNextRunTime(const std::string&) override {
    // A default-constructed Error counts as no error, so `next` is the answer until a test sets
    // `error`.
    if (error) return Fail(error);
    return next;
  }
  std::string next = "2031-05-01T10:00:00Z";
  Error error;
};

// FakeScheduling is a scheduling client that treats the types it is told as scheduled, creates
// `schedulesPerApp` schedules per application ("<context>-s1", ...), starts `taskIDs` on each
// firing, fails the operations a test names, and records every call in order. Thread-safe.
class FakeScheduling final : public PolicySchedulingClient {
 public:
  // This query is not recorded, so it never shows up in what Take returns. Types missing from
  // scheduledTypes are Continuous.
  PolicyTemp PolicyGetTemp(const std::string& type) override {
    std::lock_guard lock(mu_);
    return scheduledTypes.contains(type) ? PolicyTemp::Scheduled : PolicyTemp::Continuous;
  }
  bool IsPolicyScheduledBuiltin(const model::Policy&) override { return false; }
  bool IsPolicyScheduledCustom(const model::Policy&) override { return false; }
  // The type is only recorded; the same scheduler comes back whatever it is.
  std::shared_ptr<sched::SchedulerObject> GetSchedulerObject(const std::string& type) override {
    record("scheduler " + type);
    return scheduler;
  }
  std::shared_ptr<sched::SchedulerObject> LocalScheduler() override { return scheduler; }

  Result<std::vector<model::Schedule>> PolicySchedule(const model::Application& app, const model::Policy&) override {
    std::lock_guard lock(mu_);
    calls_.push_back("schedule " + app.ContextID);
    if (scheduleError) return Fail(scheduleError);
    std::vector<model::Schedule> out;
    for (int i = 1; i <= schedulesPerApp; ++i) {
      out.push_back({app.ContextID + "-s" + std::to_string(++created_), app.ID, app.ContextID, app.PolicyID,
                     "2031-01-01T00:00:00Z"});
    }
    return out;
  }
  Error PolicyCancelSchedule(const std::string&, const std::string& id) override {
    return answer("cancel-schedule " + id, id);
  }
  Error PolicyCompleteSchedule(const std::string&) override { return Error("not used"); }
  Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application& app, const model::Policy&,
                                                         const std::string& contextName) override {
    if (onTasks) onTasks();
    std::lock_guard lock(mu_);
    calls_.push_back("tasks " + app.ContextID + " " + contextName);
    if (taskError) return Fail(taskError);
    return taskIDs;
  }
  Result<std::vector<std::string>> PolicySetTaskUser(const model::Application&, const model::Policy&,
                                                     const std::string&, const std::string&, const std::string&,
                                                     const std::string&) override {
    return Fail(Error("not used"));
  }
  Error PolicyCancelTask(const std::string& id) override { return answer("cancel-task " + id, id); }
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& ids) override {
    std::lock_guard lock(mu_);
    std::string call = "completed?";
    for (const auto& id : ids) call += " " + id;
    calls_.push_back(call);
    if (completedError) return Fail(completedError);
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (completed.contains(id)) out.push_back(id);
    }
    return out;
  }

  // The calls so far, which are then forgotten.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    // Leaves the list empty but does not touch created_, so schedule numbers continue after a
    // Take.
    return std::exchange(calls_, {});
  }

  // Set before the calls run.
  std::set<std::string> scheduledTypes;
  int schedulesPerApp = 1;
  Error scheduleError;
  std::vector<std::string> taskIDs = {"t1"};
  Error taskError;
  // Called as the tasks of a firing are set, before anything is recorded.
  std::function<void()> onTasks;
  std::set<std::string> completed;
  Error completedError;
  // Cancelling the schedule or task of this id fails.
  std::map<std::string, Error> cancelErrors;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();

 private:
  // Takes the mutex itself, which is not recursive, so methods that already hold it append to
  // calls_ directly.
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Records the call before looking for an error, so failed cancellations are listed too. The
  // entry is not used up: cancelling the same id fails again until the test removes it.
  Error answer(std::string call, const std::string& id) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    auto it = cancelErrors.find(id);
    return it != cancelErrors.end() ? it->second : Error();
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  int created_ = 0;
};

// FakeResource gives the machine's resource (or `error`) and records the `force` of each call.
class FakeResource final : public gateways::wkr::ResourceClient {
 public:
  Result<gateways::wkr::Resource> GetWKRResource(bool force) override {
    std::lock_guard lock(mu_);
    // Noted before the error check, so a failing call also leaves its `force` value.
    forced.push_back(force);
    if (error) return Fail(error);
    return resource;
  }
  gateways::wkr::Resource resource{"r-1", "machine-7"};
  Error error;
  std::vector<bool> forced;

 private:
  std::mutex mu_;
};

}  // namespace plovet::manager::pushtest
