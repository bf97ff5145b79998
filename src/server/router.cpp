/*
 * Finds the handler for a request and runs it inside its filters. Serve wraps the router's own
 * filters around Dispatch, which tries the routes first and then the mounted routers, where the
 * same steps repeat with the shortened path. Group filters are wrapped once at registration, the
 * router's own filters anew on each request. TraitsOf repeats the choice of Dispatch without
 * calling a handler, so the two must change together.
 */
#include "server/router.h"

#include <algorithm>

namespace plovet::server {

namespace {

Handler Wrap(Handler handler, const std::vector<Middleware>& filters) {
  // Wrapping runs from last to first so that the first filter ends up outermost: {A, B} around h
  // gives A(B(h)).
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) handler = (*it)(std::move(handler));
  return handler;
}

}  // namespace

net::Response NotFound() { return net::Response::Text(404, "404 page not found\n"); }

RouteGroup& RouteGroup::Handle(const std::string& method, const std::string& path, Handler handler) {
  router_.Handle(method, path, Wrap(std::move(handler), filters_), traits_);
  return *this;
}

void Router::Use(Middleware filter) { filters_.push_back(std::move(filter)); }

void Router::Handle(const std::string& method, const std::string& path, Handler handler, RouteTraits traits) {
  // Duplicates are not rejected: the route added first for a method and path is the one found.
  routes_.push_back(Route{method, path, std::move(handler), traits});
}

std::optional<RouteTraits> Router::TraitsOf(const std::string& method, const std::string& path) const {
  bool known_path = false;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == method) return route.traits;
    known_path = true;
  }
  if (known_path) return std::nullopt;  // 405, as Dispatch answers
  std::string inner;
  if (const MountPoint* mount = MountFor(path, inner)) return mount->router->TraitsOf(method, inner);
  return std::nullopt;
}

const Router::MountPoint* Router::MountFor(const std::string& path, std::string& inner) const {
  for (const MountPoint& mount : mounts_) {
    if (!path.starts_with(mount.prefix)) continue;
    // A prefix must end at a path segment: "/api" takes "/api/x" as "/x" and "/api" as "/", but
    // not "/apix".
    if (path.size() != mount.prefix.size() && path[mount.prefix.size()] != '/') continue;
    inner = path.size() == mount.prefix.size() ? "/" : path.substr(mount.prefix.size());
    return &mount;
  }
  return nullptr;
}

void Router::Mount(const std::string& prefix, std::shared_ptr<const Router> sub) {
  // Mounting at "/" leaves an empty prefix, which covers every path that begins with a slash.
  std::string clean = prefix;
  while (!clean.empty() && clean.back() == '/') clean.pop_back();
  mounts_.push_back(MountPoint{std::move(clean), std::move(sub)});
  // The longest prefix wins when mounts nest in one another.
  std::stable_sort(mounts_.begin(), mounts_.end(),
                   [](const MountPoint& a, const MountPoint& b) { return a.prefix.size() > b.prefix.size(); });
}

net::Response Router::Serve(const net::Request& request) const { return ServeAt(request, request.path); }

net::Response Router::ServeAt(const net::Request& request, const std::string& path) const {
  // Holding path by reference is enough because the wrapped handler is built and called before
  // ServeAt returns.
  Handler dispatch = [this, &path](const net::Request& r) { return Dispatch(r, path); };
  return Wrap(std::move(dispatch), filters_)(request);
}

Handler Router::AsHandler(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](const net::Request& request) { return router->Serve(request); };
}

net::Response Router::Dispatch(const net::Request& request, const std::string& path) const {
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == request.method) return route.handler(request);
    if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) allowed.push_back(route.method);
  }
  // A path with a route here does not fall through to a mount, even when a mounted router has the
  // method asked for.
  if (!allowed.empty()) {
    net::Response response;
    response.status = 405;
    std::string allow;
    for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
    SetHeader(response.headers, "Allow", allow);
    return response;
  }
  std::string inner;
  // The request itself is passed on, not a copy: its body may be large.
  if (const MountPoint* mount = MountFor(path, inner)) return mount->router->ServeAt(request, inner);
  return NotFound();
}

}  // namespace plovet::server
