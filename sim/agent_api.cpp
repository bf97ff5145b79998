// The agent core's own REST API under /api/agent/v1, as the stand-in serves it.
#include "sim/orvane_sim.h"
#include "sim/replies.h"
#include "sim/routes.h"

namespace plovet::sim {

namespace {

// The three helpers keep this API's error domain and its empty success body in one place.
net::Response NotFound() { return ServiceError(404, "AGENT_CORE", "NOT_FOUND", "not found"); }
net::Response Ok() { return net::Response::Json(200, "{}"); }
net::Response BadBody(const Error& err) { return ServiceError(400, "AGENT_CORE", "BAD_REQUEST", err.message()); }

}  // namespace

// Dispatches on the segments of the path below the API root. mu_ is locked inside single branches
// and not for the whole call, because HandleUnits locks it itself.
net::Response OrvaneSim::HandleAgentApi(const net::Request& request, const std::string& subpath) {
  const std::string& m = request.method;
  std::vector<std::string> seg = SplitPath(subpath);
  if (seg.empty()) return NotFound();
  const std::string& head = seg[0];
  // A name that matches none of these leaves the block and releases mu_. GET units depends on
  // this, as it goes on to HandleUnits, which takes the lock again.
  if (seg.size() == 1 && m == "GET") {
    std::lock_guard lock(mu_);
    if (head == "status") return JsonReply(200, scenario_.status);
    if (head == "id") return JsonReply(200, scenario_.identity);
    if (head == "env") return JsonReply(200, scenario_.environment);
    if (head == "registration") return JsonReply(200, scenario_.registration);
    if (head == "host_aliases") return JsonReply(200, host_aliases_);
    if (head == "tcp_forwarding") return JsonReply(200, Json{{"ports", tcp_ports_}});
  }
  if (head == "registration" && seg.size() == 1) {
    if (m == "PUT") {
      auto body = ParseJson(request.body);
      // A parse failure reports the parser's text, while valid JSON of another type gets the fixed
      // message.
      if (!body || !body->is_object()) return BadBody(body ? Error("registration must be an object") : body.error());
      // Starts from the record for no registration, not from the current one, so a key that the
      // body leaves out takes its value from there. Keys outside the list below are dropped.
      Json record = RegistrationRecord(RegistrationMode::None);
      for (const char* key : {"cloud", "origin", "server", "clusterId", "tenantId", "zmqGateway", "zmqClient", "deploymentTag"}) {
        if (body->contains(key)) record[key] = (*body)[key];
      }
      if (Error err = MergeScenario(Json{{"registration", record}})) return BadBody(err);
      return Ok();
    }
    if (m == "DELETE") {
      SetRegistration(RegistrationMode::None);
      return Ok();
    }
  }
  if (head == "units") return HandleUnits(request, subpath);
  // Acknowledged without reading the body or changing anything.
  if (head == "commands" && seg.size() == 3 && seg[1] == "settings" && seg[2] == "pull" && m == "POST") return Ok();
  if (head == "host_aliases") {
    std::lock_guard lock(mu_);
    if (seg.size() == 1 && m == "POST") {
      auto body = ParseJson(request.body);
      if (!body || !body->is_object()) return BadBody(body ? Error("aliases must be an object") : body.error());
      // Adds to the table: posting {"a":"1"} over {"a":"0","b":"2"} changes a and leaves b alone.
      for (auto it = body->begin(); it != body->end(); ++it) host_aliases_[it.key()] = it.value();
      return Ok();
    }
    if (seg.size() == 2 && m == "DELETE") {
      // Checked first because erasing an absent key would pass silently and answer 200.
      if (!host_aliases_.contains(seg[1])) return NotFound();
      host_aliases_.erase(seg[1]);
      return Ok();
    }
  }
  if (head == "tcp_forwarding" && seg.size() >= 2 && seg[1] == "ports") {
    std::lock_guard lock(mu_);
    if (seg.size() == 2 && m == "POST") {
      auto body = ParseJson(request.body);
      if (!body || !body->is_object()) return BadBody(body ? Error("port must be an object") : body.error());
      Json port = *body;
      // The fake opens no port here; it reports the requested addresses as the bound and connected
      // ones, or empty text when they are missing.
      port["boundAddress"] = port.value("sourceAddress", "");
      port["connectedAddress"] = port.value("targetAddress", "");
      // Replaces any id in the body. It is stored as text so that DELETE can compare it with a
      // path segment, and the counter moves on with each port, so a deleted port's id is not
      // handed to the next one.
      port["id"] = std::to_string(next_port_id_++);
      tcp_ports_.push_back(port);
      return Ok();
    }
    if (seg.size() == 3 && m == "DELETE") {
      for (auto it = tcp_ports_.begin(); it != tcp_ports_.end(); ++it) {
        if ((*it)["id"] == seg[2]) {
          // Erasing invalidates the iterator, so the loop must end here.
          tcp_ports_.erase(it);
          return Ok();
        }
      }
      return NotFound();
    }
  }
  return NotFound();
}

// Holds mu_ for the whole call, so callers must not hold it.
net::Response OrvaneSim::HandleUnits(const net::Request& request, const std::string& subpath) {
  const std::string& m = request.method;
  std::vector<std::string> seg = SplitPath(subpath);  // "units", ...
  std::lock_guard lock(mu_);
  if (seg.size() == 1 && m == "GET") {
    Json list = Json::array();
    for (const auto& [name, record] : units_) list.push_back(record);
    return JsonReply(200, list);
  }
  // "reload" and "attached" are matched before unit names, so PUT units/reload never creates a
  // unit called "reload". GET units/reload still looks for one.
  if (seg.size() == 2 && seg[1] == "reload" && m == "PUT") return Ok();
  if (seg.size() == 2 && seg[1] == "attached" && m == "POST") {
    auto body = ParseJson(request.body);
    if (!body || !body->is_object()) return BadBody(body ? Error("location must be an object") : body.error());
    // The location is checked for its form but not stored.
    return Ok();
  }
  // Guards the seg[1] below, for example when "units" alone is requested with a method other than
  // GET.
  if (seg.size() < 2) return NotFound();
  const std::string& name = seg[1];
  if (seg.size() == 2 && m == "GET") {
    auto it = units_.find(name);
    if (it == units_.end()) return NotFound();
    return JsonReply(200, it->second);
  }
  if (seg.size() == 2 && m == "PUT") {
    auto body = ParseJson(request.body);
    if (!body || !body->is_object()) return BadBody(body ? Error("unit must be an object") : body.error());
    // PUT creates a missing unit from the default record and updates an existing one in place.
    // Only a text location and an integer pid are taken over; other types are ignored and the
    // answer is still 200.
    if (!units_.count(name)) units_[name] = DefaultUnitRecord(name);
    if (body->contains("location") && (*body)["location"].is_string()) units_[name]["location"] = (*body)["location"];
    if (body->contains("pid") && (*body)["pid"].is_number_integer()) units_[name]["pid"] = (*body)["pid"];
    return Ok();
  }
  if (seg.size() == 3 && m == "PUT") {
    auto it = units_.find(name);
    if (it == units_.end()) return NotFound();
    const std::string& action = seg[2];
    // "disabled" and "state" are separate fields, so disabling a running unit leaves its state at
    // "running". An unknown action returns 404 before anything is changed.
    if (action == "enabled") it->second["disabled"] = false;
    else if (action == "disabled") it->second["disabled"] = true;
    else if (action == "started") it->second["state"] = "running";
    else if (action == "stopped") it->second["state"] = "stopped";
    else return NotFound();
    return Ok();
  }
  return NotFound();
}

}  // namespace plovet::sim
