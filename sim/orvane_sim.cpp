/*
 * Serves the simulated agent core over a unix socket, sending each request by its path to the
 * admin handler, the identity endpoints, the agent API, a unit's local API or a registered
 * service. Start registers the services, applies the scenario and only then opens the socket.
 * Start, LoadScenario and MergeScenario all go through Apply, which configures the services and
 * then swaps in the units, the faults and the scenario. mu_ guards that shared state and is
 * released before slow work such as a fault's delay or a forwarded request.
 */
#include "sim/orvane_sim.h"

#include "sim/credstore_service.h"
#include "sim/polm_service.h"
#include "sim/replies.h"
#include "sim/resource_manager_service.h"
#include "sim/scheduler_service.h"
#include "sim/scoring_service.h"
#include "sim/script_executor_service.h"
#include "sim/task_manager_service.h"
#include "sim/units_service.h"
#include "sim/update_controller_service.h"
#include "sim/wkr_service.h"

namespace plovet::sim {

namespace {

constexpr std::string_view kAgentApi = "/api/agent/v1";
constexpr std::string_view kAdmin = "/_sim";

// Request headers that belong to one connection and are not passed on.
bool IsHopByHop(const std::string& name) {
  // Names are compared exactly, so they must arrive in this capitalisation. The framing headers go
  // because the body is sent again on another connection, and Authorization because the token was
  // already checked here. Requests and replies pass the same filter.
  return name == "Connection" || name == "Keep-Alive" || name == "Transfer-Encoding" || name == "Content-Length" ||
         name == "Host" || name == "Te" || name == "Upgrade" || name == "Proxy-Connection" || name == "Authorization";
}

}  // namespace

// The members read options_ and not the parameter, which has been moved from by then, so options_
// has to be declared ahead of them in the class.
OrvaneSim::OrvaneSim(SimOptions options)
    : options_(std::move(options)),
      sleeper_(options_.sleeper ? options_.sleeper : std::make_shared<ThreadSleeper>()),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()),
      logger_(options_.logger ? options_.logger : log::Logger::Discard()),
      log_(options_.keep_requests),
      forward_client_(ipc::LocalClientOptions{.socket_path = "", .timeout = std::chrono::seconds(120)}) {}

// The services must be added before Apply, which configures the ones registered, and the server
// comes last so that no request meets a half-configured object. On a failure the unique_ptr
// destroys the object, possibly before it has a server.
Result<std::unique_ptr<OrvaneSim>> OrvaneSim::Start(SimOptions options) {
  std::unique_ptr<OrvaneSim> sim(new OrvaneSim(std::move(options)));
  sim->services_.Add(std::make_shared<WkrService>());
  sim->services_.Add(std::make_shared<PolmService>());
  sim->services_.Add(std::make_shared<UnitsService>(sim->sleeper_));
  sim->services_.Add(std::make_shared<CredentialsStoreService>());
  sim->services_.Add(std::make_shared<ScriptExecutorService>());
  sim->services_.Add(std::make_shared<UpdateControllerService>());
  sim->services_.Add(std::make_shared<SchedulerService>());
  sim->services_.Add(std::make_shared<ScoringService>());
  sim->services_.Add(std::make_shared<ResourceManagerService>());
  sim->services_.Add(std::make_shared<TaskManagerService>());
  // The scenario is held once applied; the options keep no second copy of it.
  Json scenario = std::move(sim->options_.scenario);
  if (Error err = sim->Apply(scenario.is_null() ? Json::object() : std::move(scenario))) return Fail(err);
  if (!sim->options_.log_file.empty()) {
    if (Error err = sim->log_.OpenFile(sim->options_.log_file)) return Fail(err);
  }
  net::ServerOptions server_options;
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  server_options.max_body_bytes = 64u << 20;
  // The handler keeps a bare pointer. It stays valid when the unique_ptr is handed to the caller,
  // because the object itself does not move.
  OrvaneSim* self = sim.get();
  sim->server_ = std::make_unique<net::Server>([self](const net::Request& r) { return self->Handle(r); },
                                               server_options, sim->logger_);
  if (Error err = sim->server_->ListenUnix(sim->options_.socket_path)) return Fail(err);
  if (Error err = sim->server_->Start()) return Fail(err);
  return sim;
}

// The server is stopped and destroyed here, before the members its handler uses, whatever their
// order in the class. It is null when Start failed early.
OrvaneSim::~OrvaneSim() {
  if (server_) server_->Shutdown(std::chrono::milliseconds(200));
  server_.reset();
}

Error OrvaneSim::Stop(Duration deadline) { return server_->Shutdown(deadline); }

Error OrvaneSim::Wait() { return server_->Wait(); }

// A document that cannot be parsed is refused before anything changes. The services are configured
// without mu_ held; the lock is taken only to swap in the new state. The document itself is kept
// as the base for later merges.
Error OrvaneSim::Apply(Json document) {
  auto scenario = Scenario::FromJson(document);
  if (!scenario) return scenario.error();
  // Services first: a section they refuse leaves the scenario as it was.
  for (const auto& service : services_.All()) {
    const Json& services = scenario->services;
    // A service the scenario does not mention is still configured, with a null section.
    Json section = services.contains(service->Name()) ? services[service->Name()] : Json();
    if (Error err = service->Configure(section)) return err;
  }
  std::lock_guard lock(mu_);
  std::map<std::string, Json> units = scenario->units;
  // A location already recorded outlives the new scenario and wins over one given there. A unit
  // the scenario no longer names gets a default record to hold it.
  for (const auto& [name, record] : units_) {
    if (!record.contains("location")) continue;
    if (!units.count(name)) units[name] = DefaultUnitRecord(name);
    units[name]["location"] = record["location"];
  }
  units_ = std::move(units);
  // Like a service's section: faults the document leaves as they were keep their spent counts and
  // the faults added at run time; a new faults part replaces them.
  const Json noFaults;
  // Returns a reference into the document or to noFaults, so nothing is copied. A missing part and
  // an explicit null compare equal.
  auto faultsPart = [&](const Json& doc) -> const Json& {
    return doc.is_object() && doc.contains("faults") ? doc["faults"] : noFaults;
  };
  // The first call takes the faults in any case. Later, a fault with times 3 that has been hit
  // twice keeps its 1 remaining hit when a merge changes only the registration. The comparison
  // must come before document_ is overwritten.
  if (!applied_ || faultsPart(document_) != faultsPart(document)) faults_ = scenario->faults;
  applied_ = true;
  scenario_ = std::move(*scenario);
  document_ = std::move(document);
  return {};
}

Error OrvaneSim::LoadScenario(const Json& document) { return Apply(document.is_null() ? Json::object() : document); }

// Works on a copy of the current document, so a refused patch leaves the stored one as it was.
Error OrvaneSim::MergeScenario(const Json& patch) {
  Json current = ScenarioDocument();
  auto merged = MergeScenarioDocument(std::move(current), patch);
  if (!merged) return merged.error();
  return Apply(std::move(*merged));
}

Json OrvaneSim::ScenarioDocument() const {
  std::lock_guard lock(mu_);
  return document_;
}

void OrvaneSim::SetRegistration(RegistrationMode mode) {
  const char* text = mode == RegistrationMode::Cloud ? "cloud" : mode == RegistrationMode::Server ? "server" : "none";
  MergeScenario(Json{{"registration", text}});
}

void OrvaneSim::ExpireTokens() { identity_.ExpireAll(); }

// Added at the end, so an earlier fault that matches the same request is used first.
void OrvaneSim::AddFault(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void OrvaneSim::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Configured before it is registered, so a service that refuses its section never receives a
// request. The sections are copied out so that Configure runs without the lock.
Error OrvaneSim::AddService(std::shared_ptr<Service> service) {
  Json services;
  {
    std::lock_guard lock(mu_);
    services = scenario_.services;
  }
  Json section = services.contains(service->Name()) ? services[service->Name()] : Json();
  if (Error err = service->Configure(section)) return err;
  services_.Add(std::move(service));
  return {};
}

std::vector<RecordedRequest> OrvaneSim::Requests() const { return log_.Snapshot(); }

void OrvaneSim::ClearRequests() { log_.Clear(); }

// Gives nothing both for an unknown unit and for one without a location. A location that is not a
// string makes get throw.
std::optional<std::string> OrvaneSim::UnitLocation(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = units_.find(name);
  if (it == units_.end() || !it->second.contains("location")) return std::nullopt;
  return it->second["location"].get<std::string>();
}

bool OrvaneSim::Authorized(const net::Request& request) const {
  return identity_.IsValidBearer(GetHeader(request.headers, "Authorization"));
}

// The first matching fault in list order is copied under the lock, then carried out without it. An
// empty result means the request goes on to normal handling.
std::optional<net::Response> OrvaneSim::ApplyFault(const net::Request& request) {
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!it->Matches(request.method, request.path)) continue;
      fault = *it;
      // With times 2, the first hit leaves 1 and the second removes the fault; with 0 it stays
      // until the list is replaced or cleared. The break must follow, because erase invalidates
      // the iterator.
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
      break;
    }
  }
  if (!fault) return std::nullopt;
  // The delay comes before a drop or an answer. A fault with nothing but a delay falls through,
  // and the request is then served late but normally.
  if (fault->delay > Duration::zero()) sleeper_->Sleep(fault->delay);
  if (fault->drop) {
    net::Response dropped;
    dropped.drop = true;
    return dropped;
  }
  std::optional<net::Response> answer;
  if (fault->network_unavailable) {
    answer = !fault->body.empty() ? net::Response::Json(fault->status.value_or(503), fault->body)
                                  : ServiceError(fault->status.value_or(503), "AGENT_CORE", "NETWORK_UNAVAILABLE",
                                                 "network is unavailable");
  } else if (fault->status) {
    answer = net::Response::Json(*fault->status, fault->body);
  }
  if (answer) {
    for (const auto& [name, values] : fault->headers) {
      for (const auto& value : values) AddHeader(answer->headers, name, value);
    }
  }
  return answer;
}

net::Response OrvaneSim::Handle(const net::Request& request) {
  if (PathHasPrefix(request.path, std::string(kAdmin))) return HandleAdmin(request);
  // Recorded ahead of the body check and the faults, so refused and dropped requests show up in
  // Requests() too.
  log_.Add(RecordedRequest{request.method, request.target, request.path, request.headers, request.body, clock_->Now()});
  if (request.body_error) return ServiceError(400, "AGENT_CORE", "BAD_REQUEST", request.body_error.message());
  if (auto faulted = ApplyFault(request)) return *faulted;

  // No bearer is asked for here, since this is where a client obtains one.
  if (PathHasPrefix(request.path, "/idp")) return HandleIdentity(request);
  if (PathHasPrefix(request.path, std::string(kAgentApi))) {
    if (!Authorized(request)) return ServiceError(401, "AGENT_CORE", "UNAUTHORIZED", "invalid or expired token");
    return HandleAgentApi(request, request.path.substr(kAgentApi.size()));
  }
  if (request.path == "/metrics") {
    if (!Authorized(request)) return ServiceError(401, "AGENT_CORE", "UNAUTHORIZED", "invalid or expired token");
    return net::Response::Text(200, "# TYPE orvane_up gauge\norvane_up 1\n");
  }
  std::optional<std::string> local_unit;
  {
    // The lock must end with this block: ForwardToLocalApi takes mu_ again through UnitLocation,
    // and a std::mutex locked twice by one thread would hang.
    std::lock_guard lock(mu_);
    for (const auto& prefix : scenario_.local_api.prefixes) {
      if (PathHasPrefix(request.path, prefix)) local_unit = scenario_.local_api.unit;
    }
  }
  if (local_unit) {
    if (!Authorized(request)) return ServiceError(401, "AGENT_CORE", "UNAUTHORIZED", "invalid or expired token");
    return ForwardToLocalApi(request, *local_unit);
  }
  // Reached only when no local API prefix matched, so those prefixes take precedence over a
  // service. The token is checked after the lookup, so an unknown path gets the unknown-route
  // answer even without one.
  if (auto service = services_.Find(request.path)) {
    if (!Authorized(request)) return ServiceError(401, "AGENT_CORE", "UNAUTHORIZED", "invalid or expired token");
    return service->Handle(request);
  }
  return UnknownProxyRoute();
}

net::Response OrvaneSim::HandleIdentity(const net::Request& request) {
  if (request.path == "/idp/clients" && request.method == "POST") {
    std::string unit = GetHeader(request.headers, "User-Agent");
    if (unit.empty()) return JsonReply(400, Json{{"error", "invalid_request"}, {"error_description", "User-Agent is required"}});
    auto creds = identity_.IssueClient(unit);
    return JsonReply(200, Json{{"client_id", creds.client_id}, {"client_secret", creds.client_secret}});
  }
  if (request.path == "/idp/token" && request.method == "POST") {
    net::QueryValues form = net::ParseQuery(request.body);
    // A missing field reads as empty text. The count check is needed because form[key] would
    // otherwise insert an empty list, and front() on that is undefined.
    auto first = [&form](const char* key) { return form.count(key) ? form[key].front() : std::string(); };
    if (first("grant_type") != "client_credentials") return JsonReply(400, Json{{"error", "unsupported_grant_type"}});
    auto token = identity_.IssueToken(first("client_id"), first("client_secret"));
    if (!token) return JsonReply(401, Json{{"error", "invalid_client"}});
    int64_t expires_in;
    {
      std::lock_guard lock(mu_);
      // This number is only reported to the client. IssueToken is not told of it, so it sets no
      // expiry here.
      expires_in = scenario_.token_expires_in;
    }
    return JsonReply(200, Json{{"token_type", "bearer"}, {"expires_in", expires_in}, {"access_token", *token}});
  }
  return ServiceError(404, "AGENT_CORE", "NOT_FOUND", "no such identity endpoint");
}

net::Response OrvaneSim::ForwardToLocalApi(const net::Request& request, const std::string& unit) {
  std::optional<std::string> location = UnitLocation(unit);
  if (!location || location->empty()) {
    return ServiceError(502, "AGENT_CORE", "UNIT_UNAVAILABLE", "unit " + unit + " has not published its location");
  }
  ipc::HttpRequest forwarded;
  forwarded.method = request.method;
  // Uses the target rather than the path so that the query string goes along.
  forwarded.url = *location + request.target;
  for (const auto& [name, values] : request.headers) {
    if (!IsHopByHop(name)) forwarded.headers[name] = values;
  }
  forwarded.body = request.body;
  auto reply = forward_client_.Do(forwarded);
  // A unit that cannot be reached gives the same 502 code as one without a location, while an
  // error status the unit itself answers is passed on unchanged.
  if (!reply) return ServiceError(502, "AGENT_CORE", "UNIT_UNAVAILABLE", reply.error().message());
  net::Response response;
  response.status = reply->status;
  for (const auto& [name, values] : reply->headers) {
    if (!IsHopByHop(name)) response.headers[name] = values;
  }
  response.body = std::move(reply->body);
  return response;
}

}  // namespace plovet::sim
