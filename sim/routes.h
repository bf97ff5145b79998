#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/message.h"

namespace plovet::sim {

// Values taken from a path by a route pattern, by name.
using PathParams = std::map<std::string, std::string>;
using RouteHandler = std::function<net::Response(const net::Request&, const PathParams&)>;

// Routes dispatches requests of a service fake by method and path pattern. A pattern is a path
// whose segments are literal, "{name}" (one segment) or, last, "{name...}" (the rest of the
// path, possibly empty). Fill it before serving; Dispatch may then run from many threads.
class Routes {
 public:
  void Add(std::string method, std::string pattern, RouteHandler handler);
  // The answer of the first route that matches; 405 when only other methods match the path;
  // 404 in the service's error shape (with `domain`) when no pattern matches.
  net::Response Dispatch(const net::Request& request, const std::string& domain) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> pattern;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

// Matches a path against a pattern's segments; fills `params` on success.
bool MatchPath(const std::vector<std::string>& pattern, const std::string& path, PathParams& params);
std::vector<std::string> SplitPath(const std::string& path);

}  // namespace plovet::sim
