#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "log/logger.h"
#include "net/server.h"
#include "orvane/local_client.h"
#include "sim/identity.h"
#include "sim/json.h"
#include "sim/request_log.h"
#include "sim/scenario.h"
#include "sim/service.h"

namespace plovet::sim {

struct SimOptions {
  std::string socket_path;  // the unix socket to serve on
  std::string log_file;     // when set, every request is appended there as a JSON line
  // How many of the latest requests Requests() keeps in memory (the file above gets them all).
  size_t keep_requests = RequestLog::kDefaultKeep;
  Json scenario;            // the starting scenario; null for the default one
  // Pauses the fault delays; the real sleeper when none is given.
  std::shared_ptr<Sleeper> sleeper;
  // Stamps the recorded requests; the system clock when none is given.
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const log::Logger> logger;
};

// OrvaneSim stands in for the agent core daemon: it serves the identity endpoints, the agent
// API and the forwarding to in-process service fakes and to the service's own local API on a
// unix socket, following a scenario that may change while it runs, and records every request.
// All members are safe to call from any thread while it serves.
class OrvaneSim {
 public:
  static Result<std::unique_ptr<OrvaneSim>> Start(SimOptions options);
  ~OrvaneSim();
  OrvaneSim(const OrvaneSim&) = delete;
  OrvaneSim& operator=(const OrvaneSim&) = delete;

  const std::string& socket_path() const { return options_.socket_path; }

  // Replaces the whole scenario / applies a patch (see MergeScenarioDocument). Published unit
  // locations, issued credentials and tokens are kept.
  Error LoadScenario(const Json& document);
  Error MergeScenario(const Json& patch);
  Json ScenarioDocument() const;

  void SetRegistration(RegistrationMode mode);
  // Makes every token issued so far invalid: requests carrying one answer 401.
  void ExpireTokens();
  void AddFault(Fault fault);
  // Removes every fault, those of the scenario included.
  void ClearFaults();
  // Adds a service fake and hands it its current scenario section.
  Error AddService(std::shared_ptr<Service> service);

  // The service fake registered under `name` ("polm", "units", "wkr", ...), as its own type;
  // nullptr when there is none of that type.
  template <class T>
  std::shared_ptr<T> ServiceAs(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(services_.Named(name));
  }

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // The location the unit published with PUT /api/agent/v1/units/{name}.
  std::optional<std::string> UnitLocation(const std::string& name) const;

  // Stops serving: in-flight requests may finish within the deadline.
  Error Stop(Duration deadline = std::chrono::seconds(2));
  // Blocks until serving stops.
  Error Wait();

  // Sends the event of the scheduler service fake's job `id` as the service does when the job
  // fires: its request to the receiver path, routed as the agent core routes what a service
  // sends (the local API of the unit named in the scenario, a service fake, or the unknown-route
  // answer). The firing is recorded by the fake. The answer; an error when there is no such job.
  Result<net::Response> FireSchedulerJob(const std::string& id);

  // The whole routing of one request (the server's handler).
  net::Response Handle(const net::Request& request);

 private:
  explicit OrvaneSim(SimOptions options);
  Error Apply(Json document);
  std::optional<net::Response> ApplyFault(const net::Request& request);
  net::Response HandleAdmin(const net::Request& request);
  net::Response HandleIdentity(const net::Request& request);
  net::Response HandleAgentApi(const net::Request& request, const std::string& subpath);
  net::Response HandleUnits(const net::Request& request, const std::string& subpath);
  net::Response ForwardToLocalApi(const net::Request& request, const std::string& unit);
  bool Authorized(const net::Request& request) const;

  SimOptions options_;
  std::shared_ptr<Sleeper> sleeper_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<const log::Logger> logger_;
  RequestLog log_;
  IdentityProvider identity_;
  ServiceRegistry services_;
  ipc::LocalClient forward_client_;
  std::unique_ptr<net::Server> server_;

  mutable std::mutex mu_;
  Json document_;
  Scenario scenario_;
  std::vector<Fault> faults_;
  bool applied_ = false;  // a scenario has been applied once
  std::map<std::string, Json> units_;  // unit records by name, published locations included
  Json host_aliases_ = Json::object();
  Json tcp_ports_ = Json::array();
  uint64_t next_port_id_ = 1;
};

}  // namespace plovet::sim
