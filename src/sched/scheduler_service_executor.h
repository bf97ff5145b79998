#pragma once

#include <memory>
#include <string>

#include "gateways/scheduler/client.h"
#include "sched/scheduler_object.h"

namespace plovet::sched {

// SchedulerServiceExecutor runs version 2 schedules as jobs of the agent's scheduler service.
// When a job fires, the service sends PUT <BaseUrl>/sched with {"id": <schedule id>} to this
// service's local API. Holds nothing that changes after construction; safe for concurrent use.
// Nothing is retried or logged here: errors go back to the caller.
class SchedulerServiceExecutor final : public SchedulerObject {
 public:
  SchedulerServiceExecutor(std::shared_ptr<gateways::scheduler::JobsClient> shedClient, std::string baseUrl);

  // Creates one job from the first item of the version 2 list (further items are not used);
  // an empty list schedules nothing and is no error. A job that was created but cannot be read
  // back stays with the service.
  Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& schedule, const std::string& id,
                                              const model::Application& application) override;
  Error Cancel(const std::string& id) override;
  // The job's nextRunTime exactly as the service wrote it.
  Result<std::string> GetNextRunTime(const std::string& id) override;
  // Nothing to show: the jobs live in the service.
  Result<std::string> Dump() const { return std::string(); }

  const std::shared_ptr<gateways::scheduler::JobsClient> ShedClient;
  const std::string BaseUrl;
};

}  // namespace plovet::sched
