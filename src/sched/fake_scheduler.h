#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sched/scheduler_object.h"

namespace plovet::sched {

// FakeScheduler records every call it gets (operation and schedule id) and answers with the
// values it is given. Safe for concurrent use.
class FakeScheduler final : public SchedulerObject {
 public:
  Error Cancel(const std::string& id) override {
    record("Cancel " + id);
    return cancelError;
  }
  Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& schedule, const std::string& id,
                                              const model::Application& application) override {
    record("Exec " + id);
    {
      std::lock_guard lock(mu_);
      executed_.push_back(schedule);
    }
    if (execError) return Fail(execError);
    if (scheduleNothing) return std::optional<model::Schedule>{};
    return model::Schedule{id, application.ID, application.ContextID, application.PolicyID, nextRunTime};
  }
  Result<std::string> GetNextRunTime(const std::string& id) override {
    record("GetNextRunTime " + id);
    if (nextRunTimeError) return Fail(nextRunTimeError);
    return nextRunTime;
  }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The schedules Exec was given, in order.
  std::vector<UniversalSchedule> Executed() const {
    std::lock_guard lock(mu_);
    return executed_;
  }

  Error cancelError;
  Error execError;
  Error nextRunTimeError;
  std::string nextRunTime = "2024-05-10T14:30:00Z";
  bool scheduleNothing = false;  // Exec answers neither a schedule nor an error

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<UniversalSchedule> executed_;
};

}  // namespace plovet::sched
