/*
 * Turns schedule calls into requests to the scheduler service through ShedClient. Exec creates a
 * job and then reads it back, since the record's run time comes from the stored job; Cancel and
 * GetNextRunTime each make a single request by id.
 */
#include "sched/scheduler_service_executor.h"

#include "model/json_doc.h"

namespace plovet::sched {

SchedulerServiceExecutor::SchedulerServiceExecutor(std::shared_ptr<gateways::scheduler::JobsClient> shedClient,
                                                   std::string baseUrl)
    : ShedClient(std::move(shedClient)), BaseUrl(std::move(baseUrl)) {}

Result<std::optional<model::Schedule>> SchedulerServiceExecutor::Exec(const UniversalSchedule& schedule,
                                                                      const std::string& id,
                                                                      const model::Application& application) {
  auto items = schedule.GetV2();
  if (!items) return Fail(items.error());
  if (items->empty()) return std::optional<model::Schedule>();

  gateways::scheduler::Job job;
  job.Schedule = items->front();
  job.Event.Type = "PUT";
  job.Event.Receiver = BaseUrl + "/sched";
  // The payload is JSON put together by hand, so the id must go through QuoteString, which adds
  // the quotes and escapes.
  job.Event.Payload = "{\"id\":" + jsondoc::QuoteString(id) + "}";
  job.ID = id;

  const gateways::RequestContext ctx;
  auto created = ShedClient->CreateJob(ctx, job, false);
  if (!created) return Fail(created.error());
  auto stored = ShedClient->GetJobByID(ctx, id);
  if (!stored) return Fail(stored.error());
  // The ID is the one the service reports, which need not equal `id`; the other identifiers come
  // from the application.
  return model::Schedule{stored->ID, application.ID, application.ContextID, application.PolicyID,
                         stored->NextRunTime};
}

Error SchedulerServiceExecutor::Cancel(const std::string& id) {
  return ShedClient->DeleteJobByID(gateways::RequestContext{}, id);
}

Result<std::string> SchedulerServiceExecutor::GetNextRunTime(const std::string& id) {
  auto job = ShedClient->GetJobByID(gateways::RequestContext{}, id);
  if (!job) return Fail(job.error());
  return job->NextRunTime;
}

}  // namespace plovet::sched
