#pragma once

#include <memory>
#include <string>
#include <vector>

#include "manager/sched_client.h"

namespace plovet::server {

// The policy scheduling client while this build does not carry it: every policy type is
// continuous, so no schedule and no task is ever created; asking about no tasks answers none,
// every other request fails with a clear error.
class PendingSchedClient final : public manager::PolicySchedulingClient {
 public:
  sched::PolicyTemp PolicyGetTemp(const std::string&) override { return sched::PolicyTemp::Continuous; }
  bool IsPolicyScheduledBuiltin(const model::Policy&) override { return false; }
  bool IsPolicyScheduledCustom(const model::Policy&) override { return false; }
  std::shared_ptr<sched::SchedulerObject> GetSchedulerObject(const std::string&) override { return nullptr; }
  std::shared_ptr<sched::SchedulerObject> LocalScheduler() override { return nullptr; }
  Result<std::vector<model::Schedule>> PolicySchedule(const model::Application&, const model::Policy&) override {
    return Fail(unavailable());
  }
  Error PolicyCancelSchedule(const std::string&, const std::string&) override { return unavailable(); }
  Error PolicyCompleteSchedule(const std::string&) override { return {}; }
  Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application&, const model::Policy&,
                                                         const std::string&) override {
    return Fail(unavailable());
  }
  Result<std::vector<std::string>> PolicySetTaskUser(const model::Application&, const model::Policy&,
                                                     const std::string&, const std::string&, const std::string&,
                                                     const std::string&) override {
    return Fail(unavailable());
  }
  Error PolicyCancelTask(const std::string&) override { return unavailable(); }
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) override {
    if (taskIDs.empty()) return std::vector<std::string>{};
    return Fail(unavailable());
  }

 private:
  static Error unavailable() { return Error("the policy scheduling client is not available in this build"); }
};

}  // namespace plovet::server
