/*
 * Serves one in-memory resource list over a single GET route; Configure replaces the list under
 * the same lock that the route handler takes to read it.
 */
#include "sim/wkr_service.h"

#include "sim/replies.h"

namespace plovet::sim {

namespace {
Json DefaultResources() { return Json::array({Json{{"id", "wkr-resource-1"}, {"title", "sim-machine"}}}); }
}  // namespace

WkrService::WkrService() : resources_(DefaultResources()) {
  routes_.Add("GET", "/api/wkr/resources", [this](const net::Request&, const PathParams&) {
    std::lock_guard lock(mu_);
    return JsonReply(200, Json{{"data", resources_}});
  });
}

// A null section, or an object without "resources", restores the built-in list. Both error returns
// come before the lock, so a rejected section leaves the served list as it was.
Error WkrService::Configure(const Json& section) {
  Json resources = DefaultResources();
  if (section.is_object() && section.contains("resources")) {
    resources = section["resources"];
    if (!resources.is_array()) return Error("scenario: services.wkr.resources must be a list");
  } else if (!section.is_null() && !section.is_object()) {
    return Error("scenario: services.wkr must be an object");
  }
  std::lock_guard lock(mu_);
  resources_ = std::move(resources);
  return {};
}

net::Response WkrService::Handle(const net::Request& request) { return routes_.Dispatch(request, "WKR"); }

}  // namespace plovet::sim
