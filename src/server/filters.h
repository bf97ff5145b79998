#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "metrics/api_stats.h"
#include "server/router.h"

namespace plovet::server {

// Sets Content-Type application/json on every answer that does not name its own type, empty
// answers included.
Handler JSONResponseMiddleware(Handler next);

// Until `registered` says true, answers 503 with no body; the request is neither logged nor
// handled. `registered` is called on every request, from any thread.
Middleware AwaitRegistration(std::function<bool()> registered);

// Logs "Incoming request" with the request's URL (path and query) and passes the request on.
Middleware LogIncomingRequests(std::shared_ptr<const log::Logger> logger);

// Counts every answer in `stats` by route and status. The route is named by its path: one of
// `basePaths` below `base`, one of `rootPaths`, else "other" (so that unknown paths stay one value).
Middleware CountRequests(std::shared_ptr<metrics::ApiStats> stats, std::string base, std::vector<std::string> basePaths,
                         std::vector<std::string> rootPaths);

}  // namespace plovet::server
