/*
 * Sends a table of requests through one route set and checks the status, the handler that ran and
 * the parameters it was given. Handlers report through a shared string, which must be cleared
 * before each case.
 */
#include "sim/routes.h"

#include <gtest/gtest.h>

namespace plovet::sim {
namespace {

net::Request Req(std::string method, std::string path) {
  net::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

TEST(RoutesTest, MatchesPatternsInOrderAndTakesParameters) {
  Routes routes;
  std::string seen;
  auto record = [&seen](std::string name) {
    // The name is captured by value because the handler outlives the call that made it, while seen
    // is shared by reference. For "/api/files/a/b/c" it becomes "files rest=a/b/c".
    return [&seen, name](const net::Request&, const PathParams& p) {
      seen = name;
      for (const auto& [k, v] : p) seen += " " + k + "=" + v;
      return net::Response::Json(200, "{}");
    };
  };
  routes.Add("GET", "/api/u/v1/policies/{id}/schedules", record("schedules"));
  routes.Add("GET", "/api/u/v1/policies/{id}", record("policy"));
  routes.Add("PUT", "/api/u/v1/policies/{id}", record("put"));
  routes.Add("POST", "/api/files/{rest...}", record("files"));

  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string seen;
  };
  const Case cases[] = {
      {"GET", "/api/u/v1/policies/p1", 200, "policy id=p1"},
      {"GET", "/api/u/v1/policies/p1/", 200, "policy id=p1"},
      {"GET", "/api/u/v1/policies/p1/schedules", 200, "schedules id=p1"},
      {"PUT", "/api/u/v1/policies/p2", 200, "put id=p2"},
      {"POST", "/api/files/a/b/c", 200, "files rest=a/b/c"},
      {"POST", "/api/files", 200, "files rest="},
      {"DELETE", "/api/u/v1/policies/p1", 405, ""},
      {"GET", "/api/u/v1/policies", 404, ""},
      {"GET", "/api/u/v1/policies/p1/other", 404, ""},
  };
  for (const Case& c : cases) {
    // Without this, a case that reaches no handler would still show the name left by the one
    // before.
    seen.clear();
    net::Response r = routes.Dispatch(Req(c.method, c.path), "UNITS");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(seen, c.seen) << c.method << " " << c.path;
    if (c.status == 405) {
      // Only the two policy routes fit the path of the DELETE, and their methods are listed in the
      // order they were added.
      EXPECT_EQ(GetHeader(r.headers, "Allow"), "GET, PUT");
    }
    if (c.status == 404) {
      EXPECT_NE(r.body.find("\"domain\":\"UNITS\""), std::string::npos) << r.body;
    }
  }
}

}  // namespace
}  // namespace plovet::sim
