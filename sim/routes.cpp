/*
 * Finds the handler for a request by comparing path segments with each route in the order of Add.
 * Dispatch calls the first route that fits both path and method, and otherwise uses the methods of
 * the routes whose path fits to choose between 405 and 404.
 */
#include "sim/routes.h"

#include "sim/replies.h"

namespace plovet::sim {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Empty segments are dropped, so "/a//b/" gives "a", "b" and a trailing slash makes no
    // difference to a match.
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool MatchPath(const std::vector<std::string>& pattern, const std::string& path, PathParams& params) {
  std::vector<std::string> segments = SplitPath(path);
  // Collected apart from params, so a failed match leaves the caller's map untouched.
  PathParams found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    bool variable = p.size() > 2 && p.front() == '{' && p.back() == '}';
    if (variable && p.ends_with("...}") && i + 1 == pattern.size()) {
      std::string rest;
      for (size_t j = i; j < segments.size(); ++j) rest += (j > i ? "/" : "") + segments[j];
      // Cuts the brace in front and the four characters "...}" behind: "{rest...}" has 9
      // characters, so 4 remain, "rest".
      found[p.substr(1, p.size() - 5)] = rest;
      params = std::move(found);
      return true;
    }
    // Comes after the tail case, which may therefore match no segments at all: "/api/files" fits
    // "/api/files/{rest...}" with an empty rest.
    if (i >= segments.size()) return false;
    if (variable) {
      found[p.substr(1, p.size() - 2)] = segments[i];
    } else if (p != segments[i]) {
      return false;
    }
  }
  if (segments.size() != pattern.size()) return false;
  params = std::move(found);
  return true;
}

void Routes::Add(std::string method, std::string pattern, RouteHandler handler) {
  routes_.push_back(Route{std::move(method), SplitPath(pattern), std::move(handler)});
}

net::Response Routes::Dispatch(const net::Request& request, const std::string& domain) const {
  std::string allowed;
  for (const Route& route : routes_) {
    PathParams params;
    if (!MatchPath(route.pattern, request.path, params)) continue;
    // The first fit wins, so a literal route must be added before a variable one that would also
    // match its path.
    if (route.method == request.method) return route.handler(request, params);
    if (allowed.find(route.method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + route.method;
  }
  if (!allowed.empty()) {
    net::Response response = ServiceError(405, domain, "METHOD_NOT_ALLOWED", "method not allowed");
    SetHeader(response.headers, "Allow", allowed);
    return response;
  }
  return ServiceError(404, domain, "NOT_FOUND", "no such path: " + request.path);
}

}  // namespace plovet::sim
