/*
 * Asks the health route once and turns the answer into a state with a reason.
 */
#include "ctl/health_check.h"

#include "ctl/service_client.h"

namespace plovet::ctl {

std::string HealthURL(const config::Config& config) { return RouteURL(config, "/healthz"); }

ServiceCheck CheckService(const config::Config& config, ipc::HttpClient& http) {
  ServiceCheck check;
  check.url = HealthURL(config);
  // No request is made without a URL; `check.state` keeps its initial value.
  if (check.url.empty()) {
    check.detail = "the configured port is 0: the service listens on a port the system chose at start";
    return check;
  }
  auto reply = http.Do(ipc::HttpRequest{"GET", check.url, {}, ""});
  if (!reply) {
    check.state = ServiceState::Down;
    check.detail = reply.error().message();
  } else if (reply->status != 200) {
    // Only 200 counts as up: a 204 gives Down with "answered 204".
    check.state = ServiceState::Down;
    check.detail = "answered " + std::to_string(reply->status);
  } else {
    check.state = ServiceState::Up;
  }
  return check;
}

}  // namespace plovet::ctl
