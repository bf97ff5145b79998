#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/message.h"

namespace plovet::server {

using Handler = net::Handler;
// A filter wraps the handler that follows it: it may answer by itself or pass the request on.
using Middleware = std::function<Handler(Handler next)>;

class Router;

// What the server may know of a route before a request's body is read.
struct RouteTraits {
  // Only permitted senders may use it (its group's filters refuse the others).
  bool guarded = false;
};

// RouteGroup registers routes on its router behind the group's filters (the first filter sees the
// request first), each with the group's traits. A view: the router must outlive it.
class RouteGroup {
 public:
  RouteGroup(Router& router, std::vector<Middleware> filters, RouteTraits traits = {})
      : router_(router), filters_(std::move(filters)), traits_(traits) {}
  RouteGroup& Handle(const std::string& method, const std::string& path, Handler handler);

 private:
  Router& router_;
  std::vector<Middleware> filters_;
  RouteTraits traits_;
};

// Router dispatches requests by exact path and method. A path that no route and no mounted
// sub-router serves answers 404 with a short plain-text body; a known path asked with another
// method answers 405 with an Allow header listing the methods it has. Filters added with Use wrap
// everything this router answers, its own 404 and 405 included. Built on one thread before it
// serves; serving is read-only and safe from any number of threads.
class Router {
 public:
  void Use(Middleware filter);
  void Handle(const std::string& method, const std::string& path, Handler handler, RouteTraits traits = {});
  RouteGroup Group(std::vector<Middleware> filters, RouteTraits traits = {}) {
    return RouteGroup(*this, std::move(filters), traits);
  }
  // Hands every path equal to `prefix` or under `prefix` + "/" to `sub`, which routes by the path
  // without the prefix ("/" for the prefix itself); its filters and handlers get the request as it
  // came. Trailing slashes of the prefix are ignored.
  void Mount(const std::string& prefix, std::shared_ptr<const Router> sub);

  net::Response Serve(const net::Request& request) const;
  // The traits of the route that serves `method` on `path` (mounted sub-routers included); none
  // when no route does (the answer is then 404 or 405).
  std::optional<RouteTraits> TraitsOf(const std::string& method, const std::string& path) const;
  // The router as the HTTP server's handler; it keeps the router alive.
  static Handler AsHandler(std::shared_ptr<const Router> router);

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
    RouteTraits traits;
  };
  struct MountPoint {
    std::string prefix;
    std::shared_ptr<const Router> router;
  };

  // The mounted router that serves `path` (the longest prefix first), with the path it routes by
  // in `inner`; none when no mount covers it.
  const MountPoint* MountFor(const std::string& path, std::string& inner) const;
  // Serves `request` as if its path were `path`.
  net::Response ServeAt(const net::Request& request, const std::string& path) const;
  net::Response Dispatch(const net::Request& request, const std::string& path) const;

  std::vector<Middleware> filters_;
  std::vector<Route> routes_;
  std::vector<MountPoint> mounts_;
};

// The router's answer for an unknown path.
net::Response NotFound();

}  // namespace plovet::server
