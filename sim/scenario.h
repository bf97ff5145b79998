#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/http_headers.h"
#include "base/result.h"
#include "sim/json.h"

namespace plovet::sim {

enum class RegistrationMode { None, Server, Cloud };

// A unit record with every field empty but the name.
Json DefaultUnitRecord(const std::string& name);

// The registration record the agent API answers for a mode.
Json RegistrationRecord(RegistrationMode mode);

// A fault injected for requests to one path (and optionally one method). In order: the delay,
// then a dropped connection, a NETWORK_UNAVAILABLE answer, or an answer with `status` and
// `body`; with none of those the request goes on normally after the delay.
struct Fault {
  std::string path;    // the exact path, or a prefix when it ends in '*'
  std::string method;  // empty: every method
  std::optional<int> status;
  std::string body;  // sent as application/json
  HeaderMap headers;  // further headers of the answer (a Retry-After, say)
  Duration delay{0};
  bool drop = false;
  bool network_unavailable = false;
  int times = 0;  // how many requests it applies to; 0 means every request

  bool Matches(const std::string& method, const std::string& path) const;
  static Result<Fault> FromJson(const Json& json);
};

// Where requests for the service's own local API go: the location that `unit` published with
// PUT /api/agent/v1/units/{unit}, for every path under one of `prefixes`.
struct LocalApiRoute {
  std::string unit = "plovet";
  std::vector<std::string> prefixes = {"/api/plovet/v1", "/run"};
};

// The scripted world of the stand-in. The document format is described in sim/README.md.
struct Scenario {
  Json status;        // GET /status
  Json identity;      // GET /id
  Json environment;   // GET /env
  Json registration;  // GET /registration
  int64_t token_expires_in = 3600;
  std::map<std::string, Json> units;  // unit records by name
  LocalApiRoute local_api;
  std::vector<Fault> faults;
  Json services = Json::object();  // service name -> its section

  // A scenario from a document; what the document leaves out takes its default. An empty
  // document gives an agent registered in the cloud with no applications.
  static Result<Scenario> FromJson(const Json& document);
};

// The document after applying `patch`: each top-level key of the patch replaces that part of
// the document, except "services", which replaces only the services it names.
Result<Json> MergeScenarioDocument(Json document, const Json& patch);

}  // namespace plovet::sim
