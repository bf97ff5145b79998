/*
 * Serves scripted answers for component units and records what each unit was sent. Configure turns
 * a scenario section into components keyed by cleaned base path, each with a list of behaviours
 * per action; Handle picks the component, logs the request and takes the answer from the front of
 * the list, or a default when the list is empty. The run-time setters and the inspection methods
 * work on the same map, so they all hold mu_ while touching it.
 */
#include "sim/units_service.h"

#include "base/path.h"
#include "sim/replies.h"

namespace plovet::sim {

namespace {

const char* const kActions[] = {"deployment", "run", "schedules", "validator", "tasks"};

bool KnownAction(const std::string& action) {
  for (const char* known : kActions) {
    if (action == known) return true;
  }
  return false;
}

// Used when an action has no behaviours. "deployment" and "run" fall through to the empty 204;
// Handle checks the action first, so an unknown name does not get this far.
UnitBehaviour DefaultBehaviour(const std::string& action) {
  if (action == "schedules") return {200, R"({"schedules":[]})"};
  if (action == "validator") return {200, "{}"};
  if (action == "tasks") return {200, R"({"tasks":[]})"};
  return {204, ""};
}

std::string ErrorBody(int status) {
  return Json{{"domain", "UNIT"}, {"code", "HTTP_" + std::to_string(status)}, {"debug", {{"msg", "scenario answer"}}}}
      .dump();
}

// Accepts one behaviour or a list of them and gives a list in both cases, so Handle needs a single
// rule. The first bad item fails the whole list; an empty array is valid and leaves the action on
// its default.
Result<std::vector<UnitBehaviour>> Behaviours(const Json& json) {
  std::vector<UnitBehaviour> list;
  if (json.is_array()) {
    for (const auto& item : json) {
      auto behaviour = UnitBehaviour::FromJson(item);
      if (!behaviour) return Fail(behaviour.error());
      list.push_back(std::move(*behaviour));
    }
    return list;
  }
  auto behaviour = UnitBehaviour::FromJson(json);
  if (!behaviour) return Fail(behaviour.error());
  list.push_back(std::move(*behaviour));
  return list;
}

}  // namespace

Result<UnitBehaviour> UnitBehaviour::FromJson(const Json& json) {
  if (!json.is_object()) return Fail(Error("scenario: a unit behaviour must be an object"));
  UnitBehaviour behaviour;
  try {
    // A value of the wrong type, such as "status": "x", makes the JSON library throw; the catch
    // below turns that into a scenario error.
    behaviour.status = json.value("status", 204);
    if (json.contains("body")) {
      // A string is taken as the raw body text, while other JSON is serialized: {"why": "bad"}
      // becomes {"why":"bad"}. With no body given, a status from 400 up gets a generated error
      // body, so 404 carries the code HTTP_404, and lower statuses stay empty.
      behaviour.body = json["body"].is_string() ? json["body"].get<std::string>() : json["body"].dump();
    } else if (behaviour.status >= 400) {
      behaviour.body = ErrorBody(behaviour.status);
    }
    behaviour.delay = std::chrono::milliseconds(json.value("delayMs", 0));
    behaviour.times = json.value("times", 0);
  } catch (const std::exception& e) {
    return Fail(Error(std::string("scenario: bad unit behaviour: ") + e.what()));
  }
  if (behaviour.status < 100 || behaviour.status > 599) return Fail(Error("scenario: a unit status must be 100-599"));
  if (behaviour.times < 0 || behaviour.delay < Duration::zero()) {
    return Fail(Error("scenario: a unit behaviour's \"times\" and \"delayMs\" must not be negative"));
  }
  return behaviour;
}

UnitsService::UnitsService(std::shared_ptr<Sleeper> sleeper) : sleeper_(std::move(sleeper)) {}

// Returns copies, because components can be added or removed at run time once the lock is
// released.
std::vector<std::string> UnitsService::Prefixes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> prefixes;
  for (const auto& [uri, component] : components_) prefixes.push_back(uri);
  return prefixes;
}

// Builds the complete new map before taking the lock, so a section with an error anywhere leaves
// the current components and section_ as they were.
Error UnitsService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.componentUnits must be an object");
  std::map<std::string, Component> components;
  if (section.is_object()) {
    for (auto it = section.begin(); it != section.end(); ++it) {
      if (it.key().empty() || it.key()[0] != '/') {
        return Error("scenario: a component unit's base path must start with '/': " + it.key());
      }
      if (!it.value().is_null() && !it.value().is_object()) {
        return Error("scenario: component unit " + it.key() + " must be an object");
      }
      Component component;
      if (it.value().is_object()) {
        for (auto action = it.value().begin(); action != it.value().end(); ++action) {
          if (!KnownAction(action.key())) return Error("scenario: unknown component unit action " + action.key());
          auto behaviours = Behaviours(action.value());
          if (!behaviours) return behaviours.error();
          component.behaviours[action.key()] = std::move(*behaviours);
        }
      }
      // Cleaning the key makes "/api/backup/v1/" and "/api/backup/v1" the same component; the
      // other methods clean their uri in the same way, so lookups match.
      components[CleanPath(it.key())] = std::move(component);
    }
  }
  std::lock_guard lock(mu_);
  if (section_ && *section_ == section) return {};  // unchanged: keep the run-time changes
  section_ = section;
  components_ = std::move(components);
  return {};
}

// Chooses the answer under the lock and sends it after the lock is released. Checks run in a fixed
// order: component, action, then method.
net::Response UnitsService::Handle(const net::Request& request) {
  UnitBehaviour behaviour;
  {
    std::lock_guard lock(mu_);
    // The component with the longest base path that holds the request path.
    auto found = components_.end();
    for (auto it = components_.begin(); it != components_.end(); ++it) {
      if (PathHasPrefix(request.path, it->first) &&
          (found == components_.end() || it->first.size() > found->first.size())) {
        found = it;
      }
    }
    if (found == components_.end()) return UnknownProxyRoute();
    // For base "/api/backup/v1" and path "/api/backup/v1/deployment" the rest is "/deployment" and
    // the action "deployment". A deeper path keeps its inner slashes and so matches no known
    // action.
    std::string rest = request.path.substr(found->first.size());
    std::string action = rest.starts_with("/") ? rest.substr(1) : rest;
    // Recorded before the checks below, so requests answered with 404 or 405 for a bad action or
    // method also show up in Received and State.
    found->second.received.push_back(UnitRequest{action, request.target, request.headers, request.body});
    if (!KnownAction(action)) return ServiceError(404, "UNIT", "NOT_FOUND", "no such unit endpoint");
    if (request.method != "PUT") return ServiceError(405, "UNIT", "METHOD_NOT_ALLOWED", "method not allowed");
    auto& list = found->second.behaviours[action];
    if (list.empty()) {
      behaviour = DefaultBehaviour(action);
    } else {
      // Copied first, since the entry may be erased next and is needed after the lock is gone.
      // With times 2 followed by another entry, the count goes 2, 1, 0 and the second request
      // erases it. A last entry is kept: its count stops at 0, which means no limit, so it goes on
      // answering.
      behaviour = list.front();
      // A behaviour with a count serves that many requests, then gives way to the next one.
      if (list.front().times > 0 && --list.front().times == 0 && list.size() > 1) list.erase(list.begin());
    }
  }
  // Sleeping outside the lock lets other requests and the inspection methods proceed during a
  // delay.
  if (behaviour.delay > Duration::zero()) sleeper_->Sleep(behaviour.delay);
  net::Response response;
  response.status = behaviour.status;
  if (!behaviour.body.empty()) response = net::Response::Json(behaviour.status, behaviour.body);
  return response;
}

Json UnitsService::State() const {
  std::lock_guard lock(mu_);
  Json components = Json::object();
  for (const auto& [uri, component] : components_) {
    Json received = Json::array();
    for (const auto& r : component.received) {
      // Starts as the raw text and is replaced only if it parses, so a body that is not JSON still
      // appears in the state.
      Json body = Json(r.body);
      if (auto parsed = ParseJson(r.body)) body = std::move(*parsed);
      received.push_back(Json{{"action", r.action}, {"target", r.target}, {"body", body}});
    }
    components[uri] = Json{{"received", received}};
  }
  return components;
}

void UnitsService::AddComponent(const std::string& uri) {
  std::lock_guard lock(mu_);
  components_.try_emplace(CleanPath(uri));
}

void UnitsService::RemoveComponent(const std::string& uri) {
  std::lock_guard lock(mu_);
  components_.erase(CleanPath(uri));
}

Error UnitsService::SetBehaviour(const std::string& uri, const std::string& action,
                                 std::vector<UnitBehaviour> behaviours) {
  if (!KnownAction(action)) return Error("unknown unit action " + action);
  std::lock_guard lock(mu_);
  // Creates the component if needed. An empty list brings back the default answer, and a new list
  // replaces any partly used counts.
  components_[CleanPath(uri)].behaviours[action] = std::move(behaviours);
  return {};
}

// An unknown component gives an empty list, the same as one without deployments. Requests stay in
// arrival order, and those answered with an error status are included.
std::vector<Json> UnitsService::Deployments(const std::string& uri) const {
  std::lock_guard lock(mu_);
  std::vector<Json> deployments;
  auto it = components_.find(CleanPath(uri));
  if (it == components_.end()) return deployments;
  for (const auto& r : it->second.received) {
    if (r.action != "deployment") continue;
    auto parsed = ParseJson(r.body);
    deployments.push_back(parsed ? std::move(*parsed) : Json(r.body));
  }
  return deployments;
}

std::vector<UnitRequest> UnitsService::Received(const std::string& uri) const {
  std::lock_guard lock(mu_);
  auto it = components_.find(CleanPath(uri));
  return it == components_.end() ? std::vector<UnitRequest>{} : it->second.received;
}

void UnitsService::ClearReceived() {
  std::lock_guard lock(mu_);
  for (auto& [uri, component] : components_) component.received.clear();
}

}  // namespace plovet::sim
