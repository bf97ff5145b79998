#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "log/logger.h"
#include "server/handlers.h"
#include "server/router.h"

namespace plovet::server {

// The local API: under `base` the health check (open to every local user) and the guarded routes
// for synchronisation, schedule callbacks and feature notices; at the root the guarded run route.
// Guarded routes first pass `admitPeer` (which refuses peers that may not use them; required), then
// answer 503 until `registered` says true, and log each request they let through. `base` must be
// an absolute path.
Result<std::shared_ptr<Router>> InitRoutes(const std::string& base, std::shared_ptr<const Handlers> handlers,
                                           std::function<bool()> registered, std::shared_ptr<const log::Logger> logger,
                                           Middleware admitPeer);

}  // namespace plovet::server
