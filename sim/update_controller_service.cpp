/*
 * Answers the update controller's two feature endpoints from an in-memory set of installed names.
 * Configure loads that set, the names whose installation must fail, and optional fixed answers.
 * Handle checks the path, method and body, then lets a fixed answer override the normal behaviour;
 * otherwise it records an invalidation or passes the request to changeFeatures. State, Installed
 * and LastInvalidation read the results under the same mutex.
 */
#include "sim/update_controller_service.h"

#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr char kDomain[] = "UPDATE_CONTROLLER";

using FixedAnswer = UpdateControllerService::FixedAnswer;

// Has three outcomes: an error for a malformed entry, an empty optional when the key is absent or
// null, and a filled one. The status must be a JSON integer, so "500" as text is refused. A
// missing body is stored as null, which Reply sends as no body.
Result<std::optional<FixedAnswer>> FixedAnswerOf(const Json& section, const char* key) {
  if (!section.is_object() || !section.contains(key) || section[key].is_null()) return std::optional<FixedAnswer>();
  const Json& answer = section[key];
  if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_number_integer()) {
    return Fail(Error(std::string("scenario: services.update_controller.") + key + " needs an integer status"));
  }
  return std::optional<FixedAnswer>(FixedAnswer{answer["status"].get<int>(), answer.contains("body") ? answer["body"] : Json()});
}

net::Response Reply(const FixedAnswer& answer) {
  if (answer.body.is_null()) {
    net::Response r;
    r.status = answer.status;
    return r;
  }
  // A string is sent as it stands, which lets a scenario return a body that is not valid JSON;
  // other values are serialized.
  if (answer.body.is_string()) return net::Response::Json(answer.status, answer.body.get<std::string>());
  return JsonReply(answer.status, answer.body);
}

// The names of a list member of the request; absent or null is none.
Result<std::vector<std::string>> Names(const Json& request, const char* key) {
  std::vector<std::string> out;
  if (!request.contains(key) || request[key].is_null()) return out;
  if (!request[key].is_array()) return Fail(Error(std::string(key) + " must be a list or null"));
  for (const auto& name : request[key]) {
    if (!name.is_string()) return Fail(Error(std::string(key) + " must hold texts"));
    out.push_back(name.get<std::string>());
  }
  return out;
}

}  // namespace

// Parses all four parts into locals before locking, so a bad section changes nothing. A good one
// replaces the installed set, including changes made by requests, but leaves lastInvalidation_
// alone.
Error UpdateControllerService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.update_controller must be an object");
  auto installed = TextSet(section, "services.update_controller", "installed");
  if (!installed) return installed.error();
  auto failing = TextSet(section, "services.update_controller", "failing");
  if (!failing) return failing.error();
  auto ls = FixedAnswerOf(section, "lsFeatures");
  if (!ls) return ls.error();
  auto invalidate = FixedAnswerOf(section, "invalidateFeatures");
  if (!invalidate) return invalidate.error();
  std::lock_guard lock(mu_);
  installed_ = std::move(*installed);
  failing_ = std::move(*failing);
  lsFeatures_ = std::move(*ls);
  invalidateFeatures_ = std::move(*invalidate);
  return {};
}

std::set<std::string> UpdateControllerService::Installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

std::optional<Json> UpdateControllerService::LastInvalidation() const {
  std::lock_guard lock(mu_);
  return lastInvalidation_;
}

Json UpdateControllerService::State() const {
  std::lock_guard lock(mu_);
  // A null lastInvalidation can mean no invalidation yet or one without "current";
  // LastInvalidation() tells them apart, being empty only in the first case.
  return Json{{"installed", installed_}, {"lastInvalidation", lastInvalidation_.value_or(Json())}};
}

net::Response UpdateControllerService::Handle(const net::Request& request) {
  const bool ls = request.path == "/api/update-controller/v1/ls_features";
  const bool invalidate = request.path == "/api/update-controller/v1/invalidate_features";
  if (!ls && !invalidate) return ServiceError(404, kDomain, "NOT_FOUND", "no such resource path");
  if (request.method != "POST") return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
  auto body = ParseJson(request.body);
  // The object check matters below, where members are looked up by key.
  if (!body || !body->is_object()) return ServiceError(400, kDomain, "BAD_REQUEST", "the body must be a JSON object");

  std::lock_guard lock(mu_);
  const auto& fixed = ls ? lsFeatures_ : invalidateFeatures_;
  // A fixed answer comes before any effect: installed_ and lastInvalidation_ stay unchanged, and
  // the name lists are not checked.
  if (fixed) return Reply(*fixed);
  if (invalidate) {
    lastInvalidation_ = body->contains("current") ? (*body)["current"] : Json();
    return NoContent();
  }
  return changeFeatures(*body);
}

// Reads and changes installed_ without locking, so the caller must hold mu_, as Handle does. All
// three lists are checked before the first change, so a 400 leaves the set intact; "current" is
// only checked, not compared with the set.
net::Response UpdateControllerService::changeFeatures(const Json& request) {
  auto added = Names(request, "added");
  if (!added) return ServiceError(400, kDomain, "BAD_REQUEST", added.error().message());
  auto removed = Names(request, "removed");
  if (!removed) return ServiceError(400, kDomain, "BAD_REQUEST", removed.error().message());
  if (!Names(request, "current")) return ServiceError(400, kDomain, "BAD_REQUEST", "current must be a list or null");

  // Removal comes first, so a name in both lists counts as new again: with "a" installed, removing
  // and adding "a" gives 202, while only adding it gives 204. Removals take effect even when the
  // answer is 204.
  for (const auto& name : *removed) installed_.erase(name);
  bool anyNew = false;
  for (const auto& name : *added) anyNew = anyNew || !installed_.contains(name);
  if (!anyNew) return NoContent();

  Json features = Json::array();
  // Once one name is new, the answer covers each added name, including those already installed. A
  // failing name is not inserted, so if it was not installed, asking for it again counts as new
  // and fails again.
  for (const auto& name : *added) {
    if (failing_.contains(name)) {
      features.push_back(Json{{"name", name},
                              {"state", "failed"},
                              {"error", {{"domain", kDomain}, {"reason", "installation failed"}, {"code", "INSTALL_FAILED"}}}});
      continue;
    }
    installed_.insert(name);
    features.push_back(Json{{"name", name}, {"state", "installed"}});
  }
  return JsonReply(202, Json{{"features", features}});
}

}  // namespace plovet::sim
