#pragma once

#include <map>
#include <memory>
#include <string>

#include "sched/scheduler_object.h"

namespace plovet::sched {

// Router holds the executors of schedules and picks one by policy type. Filled once at assembly
// and not changed afterwards, so it may be used from any thread without a lock.
class Router final : public SchedulerObject {
 public:
  // Executors for particular policy types; keys match exactly.
  std::map<std::string, std::shared_ptr<SchedulerObject>> Executors{};
  // The executor for every other policy type.
  std::shared_ptr<SchedulerObject> Default{};

  // The executor of `policyType` in Executors, else Default.
  std::shared_ptr<SchedulerObject> GetScheduler(const std::string& policyType) const;

  // As an executor itself the router hands every operation to Default, whatever the schedule:
  // callers that must reach the right executor ask GetScheduler first.
  Error Cancel(const std::string& id) override;
  Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& schedule, const std::string& id,
                                              const model::Application& application) override;
  Result<std::string> GetNextRunTime(const std::string& id) override;
};

}  // namespace plovet::sched
