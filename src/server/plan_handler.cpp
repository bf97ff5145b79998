#include <string>

#include "plan/plan_json.h"
#include "server/error_response.h"
#include "server/handlers.h"
#include "server/router.h"

namespace plovet::server {

namespace {

// Whole seconds, rounded up, so that a client that waits this long finds the wait over.
long long SecondsUp(Duration wait) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return seconds < 1 ? 1 : seconds;
}

net::Response Unavailable(const Error& err, long long retryAfter, const log::Logger& logger) {
  net::Response response = errorResponse(err, 503, logger);
  SetHeader(response.headers, "Retry-After", std::to_string(retryAfter));
  return response;
}

}  // namespace

// The plan is made beside the loop (see PlanRequests); the request gives up on it at a stop.
net::Response Handlers::plan(const net::Request&) const {
  if (deps_.plans == nullptr) return NotFound();
  manager::PlanRequests::Answer answer = deps_.plans->Request(deps_.stopping.get());
  switch (answer.kind) {
    case manager::PlanRequests::Answer::Kind::Planned:
      return net::Response::Json(200, plan::ToJson(answer.plan));
    case manager::PlanRequests::Answer::Kind::Held: {
      const long long seconds = SecondsUp(answer.wait);
      return Unavailable(Error("the policy manager asked to wait: no plan for " + std::to_string(seconds) + "s"),
                         seconds, *deps_.logger);
    }
    case manager::PlanRequests::Answer::Kind::Busy:
      return Unavailable(Error("too many plans wait for the one in progress: ask again later"), 1, *deps_.logger);
    case manager::PlanRequests::Answer::Kind::Stopped:
      // The plan goes on unseen until the process ends; the stop does not wait for it.
      return errorResponse(Error("the service is stopping: no plan"), 503, *deps_.logger);
    case manager::PlanRequests::Answer::Kind::Failed:
      break;
  }
  return errorResponse(Error("making the plan: " + answer.error.message()), 500, *deps_.logger);
}

}  // namespace plovet::server
