#include "server/routes.h"

#include "server/filters.h"

namespace plovet::server {

namespace {

Handler Bind(const std::shared_ptr<const Handlers>& handlers,
             net::Response (Handlers::*method)(const net::Request&) const) {
  return [handlers, method](const net::Request& request) { return ((*handlers).*method)(request); };
}

// The routes' paths below the base, which name them in the request counts.
const std::vector<std::string> kBasePaths = {"/healthz",           "/metrics", "/steps",
                                             "/applications/sync", "/sched",   "/invalidate_features",
                                             "/available_features"};

}  // namespace

Result<std::shared_ptr<Router>> InitRoutes(const std::string& base, std::shared_ptr<const Handlers> handlers,
                                           std::function<bool()> registered,
                                           std::shared_ptr<const log::Logger> logger,
                                           std::shared_ptr<metrics::ApiStats> apiStats) {
  if (base.empty() || base.front() != '/') {
    return Fail(Error("base URL of the local API must begin with \"/\", got \"" + base + "\""));
  }
  std::vector<Middleware> guarded = {AwaitRegistration(std::move(registered)), LogIncomingRequests(std::move(logger))};

  auto root = std::make_shared<Router>();
  root->Use(JSONResponseMiddleware);
  if (apiStats != nullptr) root->Use(CountRequests(std::move(apiStats), base, kBasePaths, {"/run"}));

  auto api = std::make_shared<Router>();
  api->Handle("GET", "/healthz", Bind(handlers, &Handlers::healthzHandler));
  api->Handle("GET", "/metrics", Bind(handlers, &Handlers::metrics));
  api->Handle("GET", "/steps", Bind(handlers, &Handlers::lastSteps));
  api->Group(guarded)
      .Handle("PUT", "/applications/sync", Bind(handlers, &Handlers::sync))
      .Handle("PUT", "/sched", Bind(handlers, &Handlers::scheduleHandle))
      .Handle("POST", "/invalidate_features", Bind(handlers, &Handlers::InvalidateFeatures))
      .Handle("POST", "/available_features", Bind(handlers, &Handlers::UpdateAvailableFeatures));
  root->Mount(base, api);

  root->Group(guarded).Handle("PUT", "/run", Bind(handlers, &Handlers::runNow));
  return root;
}

}  // namespace plovet::server
