// The firing of a scheduler-service job: the stand-in delivers the job's event the way the agent
// core forwards what its scheduler service sends.
#include "sim/orvane_sim.h"
#include "sim/replies.h"
#include "sim/scheduler_service.h"

namespace plovet::sim {

// The checks come in order: fake registered, then job with a usable event. A failure at either
// returns before anything is sent, so no firing is recorded. EventOf hands back a copy, so
// deleting the job during delivery does not disturb the request.
Result<net::Response> OrvaneSim::FireSchedulerJob(const std::string& id) {
  auto scheduler = ServiceAs<SchedulerService>("scheduler");
  if (!scheduler) return Fail(Error("the scheduler service fake is not registered"));
  auto event = scheduler->EventOf(id);
  if (!event) return Fail(Error("no scheduler job " + id));

  net::Request request;
  request.method = event->method;
  request.target = event->receiver;
  // A receiver of "/api/x/sched?a=1" gives the path "/api/x/sched" and the raw query "a=1", while
  // target keeps the whole text. Without a '?', npos makes substr take everything.
  const size_t question = event->receiver.find('?');
  request.path = net::PathUnescape(std::string_view(event->receiver).substr(0, question));
  if (question != std::string::npos) {
    request.raw_query = event->receiver.substr(question + 1);
    request.query = net::ParseQuery(request.raw_query);
  }
  request.headers["Content-Type"] = {"application/json"};
  request.body = event->payload;
  request.peer = "scheduler";

  // The unit name is copied out so that mu_ is released before the request is sent; a slow
  // receiver then does not hold up other users of the lock.
  std::optional<std::string> local_unit;
  {
    std::lock_guard lock(mu_);
    for (const auto& prefix : scenario_.local_api.prefixes) {
      if (PathHasPrefix(request.path, prefix)) local_unit = scenario_.local_api.unit;
    }
  }
  net::Response answer;
  // A local API prefix wins over a registered fake that serves the same path.
  if (local_unit) {
    answer = ForwardToLocalApi(request, *local_unit);
  } else if (auto service = services_.Find(request.path)) {
    answer = service->Handle(request);
  } else {
    answer = UnknownProxyRoute();
  }
  scheduler->RecordFiring(SchedulerService::Firing{id, answer.status});
  return answer;
}

}  // namespace plovet::sim
