#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "log/logger.h"
#include "metrics/api_stats.h"
#include "server/handlers.h"
#include "server/router.h"

namespace plovet::server {

// The local API: under `base` the health check, the metrics and the last steps (open to every local
// user) and the guarded routes for synchronisation, schedule callbacks and feature notices; at the
// root the guarded run route. Guarded routes first pass `admitPeer` (which refuses peers that may not
// use them; required), then answer 503 until `registered` says true, and log each request they let
// through. `base` must be an absolute path. With `apiStats` every answer is counted by route (the
// registered path below `base`, "/run", or "other") and status.
Result<std::shared_ptr<Router>> InitRoutes(const std::string& base, std::shared_ptr<const Handlers> handlers,
                                           std::function<bool()> registered, std::shared_ptr<const log::Logger> logger,
                                           Middleware admitPeer, std::shared_ptr<metrics::ApiStats> apiStats = nullptr);

}  // namespace plovet::server
