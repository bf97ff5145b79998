#include "server/routes.h"

#include "server/filters.h"

namespace plovet::server {

namespace {

Handler Bind(const std::shared_ptr<const Handlers>& handlers,
             net::Response (Handlers::*method)(const net::Request&) const) {
  return [handlers, method](const net::Request& request) { return ((*handlers).*method)(request); };
}

// Who may use a route: every local user, or only permitted peers once the agent is registered.
enum class Access { kOpen, kGuarded };

// One route of the API: under the base path, or at the root.
struct RouteEntry {
  const char* method;
  const char* path;
  bool atRoot;
  Access access;
  Handler handler;
};

}  // namespace

Result<std::shared_ptr<Router>> InitRoutes(const std::string& base, std::shared_ptr<const Handlers> handlers,
                                           std::function<bool()> registered, std::shared_ptr<const log::Logger> logger,
                                           Middleware admitPeer, std::shared_ptr<metrics::ApiStats> apiStats) {
  if (base.empty() || base.front() != '/') {
    return Fail(Error("base URL of the local API must begin with \"/\", got \"" + base + "\""));
  }
  if (!admitPeer) return Fail(Error("the guarded routes of the local API need a peer filter"));
  std::vector<Middleware> guarded = {std::move(admitPeer), AwaitRegistration(std::move(registered)),
                                     LogIncomingRequests(std::move(logger))};

  const RouteEntry routes[] = {
      {"GET", "/healthz", false, Access::kOpen, Bind(handlers, &Handlers::healthzHandler)},
      {"GET", "/metrics", false, Access::kOpen, Bind(handlers, &Handlers::metrics)},
      {"GET", "/steps", false, Access::kOpen, Bind(handlers, &Handlers::lastSteps)},
      {"PUT", "/applications/sync", false, Access::kGuarded, Bind(handlers, &Handlers::sync)},
      {"GET", "/applications/plan", false, Access::kGuarded, Bind(handlers, &Handlers::plan)},
      {"PUT", "/sched", false, Access::kGuarded, Bind(handlers, &Handlers::scheduleHandle)},
      {"POST", "/invalidate_features", false, Access::kGuarded, Bind(handlers, &Handlers::InvalidateFeatures)},
      {"POST", "/available_features", false, Access::kGuarded, Bind(handlers, &Handlers::UpdateAvailableFeatures)},
      {"PUT", "/run", true, Access::kGuarded, Bind(handlers, &Handlers::runNow)},
      {"GET", "/deployments", false, Access::kGuarded, Bind(handlers, &Handlers::deployments)},
  };

  auto root = std::make_shared<Router>();
  root->Use(JSONResponseMiddleware);
  if (apiStats != nullptr) {
    // The routes' paths name them in the request counts.
    std::vector<std::string> basePaths, rootPaths;
    for (const RouteEntry& route : routes) (route.atRoot ? rootPaths : basePaths).emplace_back(route.path);
    root->Use(CountRequests(std::move(apiStats), base, std::move(basePaths), std::move(rootPaths)));
  }

  auto api = std::make_shared<Router>();
  for (const RouteEntry& route : routes) {
    Router& router = route.atRoot ? *root : *api;
    if (route.access == Access::kOpen) {
      router.Handle(route.method, route.path, route.handler);
    } else {
      router.Group(guarded, RouteTraits{.guarded = true}).Handle(route.method, route.path, route.handler);
    }
  }
  root->Mount(base, api);
  return root;
}

}  // namespace plovet::server
