/*
 * Wraps a request handler in another that acts before or after it. The two middlewares take their
 * settings first and the handler to wrap later, so one setting can serve many handlers.
 */
#include "server/filters.h"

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

}  // namespace plovet::server
