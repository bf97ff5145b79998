// The stand-in's own control paths under /_sim, for tests and scripts that drive the executable.
#include "sim/orvane_sim.h"
#include "sim/replies.h"
#include "sim/task_manager_service.h"

namespace plovet::sim {

// Compares path and method in turn, so the first match answers. A known path with a method it does
// not take falls through to the last line and gets 404, not 405.
net::Response OrvaneSim::HandleAdmin(const net::Request& request) {
  const std::string& m = request.method;
  const std::string& p = request.path;
  if (p == "/_sim/scenario") {
    if (m == "GET") return JsonReply(200, ScenarioDocument());
    if (m == "POST" || m == "PUT") {
      auto body = ParseJson(request.body);
      if (!body) return JsonReply(400, Json{{"error", body.error().message()}});
      // PUT goes to LoadScenario and POST to MergeScenario. An error from either becomes a 400
      // with its text; success answers with the scenario document as it stands afterwards.
      Error err = m == "PUT" ? LoadScenario(*body) : MergeScenario(*body);
      if (err) return JsonReply(400, Json{{"error", err.message()}});
      return JsonReply(200, ScenarioDocument());
    }
  }
  if (p == "/_sim/requests") {
    if (m == "GET") {
      // ?path=P keeps only the requests to that path.
      auto only = request.query.find("path");
      Json list = Json::array();
      for (const auto& r : Requests()) {
        // Only the first path value counts, and it must equal the whole recorded path. Without the
        // parameter every request is kept.
        if (only != request.query.end() && !only->second.empty() && r.path != only->second.front()) continue;
        list.push_back(r.ToJson());
      }
      return JsonReply(200, list);
    }
    if (m == "DELETE") {
      ClearRequests();
      return JsonReply(200, Json::object());
    }
  }
  if (p == "/_sim/tokens/expire" && m == "POST") {
    ExpireTokens();
    return JsonReply(200, Json::object());
  }
  if (p == "/_sim/faults" && m == "POST") {
    auto body = ParseJson(request.body);
    if (!body) return JsonReply(400, Json{{"error", body.error().message()}});
    auto fault = Fault::FromJson(*body);
    if (!fault) return JsonReply(400, Json{{"error", fault.error().message()}});
    AddFault(std::move(*fault));
    return JsonReply(200, Json::object());
  }
  if (p.starts_with("/_sim/units/") && m == "GET") {
    // Everything after the prefix is the unit's name, including further slashes.
    auto location = UnitLocation(p.substr(std::string("/_sim/units/").size()));
    if (!location) return JsonReply(404, Json{{"error", "unit has published no location"}});
    return JsonReply(200, Json{{"location", *location}});
  }
  if (p.starts_with("/_sim/services/scheduler/jobs/") && p.ends_with("/fire") && m == "POST") {
    const std::string prefix = "/_sim/services/scheduler/jobs/";
    // Cuts out the text between prefix and suffix: ".../jobs/j1/fire" gives "j1".
    auto answer = FireSchedulerJob(p.substr(prefix.size(), p.size() - prefix.size() - std::string("/fire").size()));
    if (!answer) return JsonReply(404, Json{{"error", answer.error().message()}});
    // The outer 200 says that the job was fired; the status of the fired call travels in the body,
    // even if it is an error.
    return JsonReply(200, Json{{"status", answer->status}, {"body", answer->body}});
  }
  const std::string taskPrefix = "/_sim/services/task_manager/tasks/";
  if (p.starts_with(taskPrefix) && p.ends_with("/state") && m == "POST") {
    const std::string id = p.substr(taskPrefix.size(), p.size() - taskPrefix.size() - std::string("/state").size());
    auto body = ParseJson(request.body);
    // is_object must come first, since value() throws on anything but an object. The null default
    // makes a missing state fail the same is_string test as one of the wrong type.
    if (!body || !body->is_object() || !body->value("state", Json()).is_string()) {
      return JsonReply(400, Json{{"error", "the body must be {\"state\": <text>}"}});
    }
    auto tasks = ServiceAs<TaskManagerService>("task_manager");
    // An absent task manager fake and a refused SetState give the same 404.
    if (!tasks || !tasks->SetState(id, (*body)["state"].get<std::string>())) {
      return JsonReply(404, Json{{"error", "no such task"}});
    }
    return JsonReply(200, *tasks->Task(id));
  }
  if (p.starts_with("/_sim/services/") && m == "GET") {
    auto service = services_.Named(p.substr(std::string("/_sim/services/").size()));
    if (!service) return JsonReply(404, Json{{"error", "no such service fake"}});
    return JsonReply(200, service->State());
  }
  return JsonReply(404, Json{{"error", "unknown control path"}});
}

}  // namespace plovet::sim
