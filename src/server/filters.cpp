#include "server/filters.h"

#include <algorithm>

namespace plovet::server {

Handler JSONResponseMiddleware(Handler next) {
  return [next = std::move(next)](const net::Request& request) {
    net::Response response = next(request);
    // Checked after the handler has run, so a type it chose itself is kept.
    if (!HasHeader(response.headers, "Content-Type")) SetHeader(response.headers, "Content-Type", "application/json");
    return response;
  };
}

Middleware AwaitRegistration(std::function<bool()> registered) {
  return [registered = std::move(registered)](Handler next) -> Handler {
    return [registered, next = std::move(next)](const net::Request& request) {
      // Asked anew each time, so requests pass as soon as the answer turns true.
      if (!registered()) {
        net::Response unavailable;
        unavailable.status = 503;
        return unavailable;
      }
      return next(request);
    };
  };
}

Middleware LogIncomingRequests(std::shared_ptr<const log::Logger> logger) {
  return [logger = std::move(logger)](Handler next) -> Handler {
    return [logger, next = std::move(next)](const net::Request& request) {
      logger->Info("Incoming request", {log::Str("url", request.target)});
      return next(request);
    };
  };
}

Middleware CountRequests(std::shared_ptr<metrics::ApiStats> stats, std::string base, std::vector<std::string> basePaths,
                         std::vector<std::string> rootPaths) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return [stats = std::move(stats), base = std::move(base), basePaths = std::move(basePaths),
          rootPaths = std::move(rootPaths)](Handler next) -> Handler {
    return [=, next = std::move(next)](const net::Request& request) {
      net::Response response = next(request);
      auto known = [](const std::vector<std::string>& paths, std::string_view path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
      };
      std::string_view path = request.path;
      std::string_view route = "other";
      if (path.starts_with(base) && known(basePaths, path.substr(base.size()))) {
        route = path.substr(base.size());
      } else if (known(rootPaths, path)) {
        route = path;
      }
      stats->Count(route, response.status);
      return response;
    };
  };
}

}  // namespace plovet::server
