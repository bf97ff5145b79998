#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rfc3339.h"
#include "model/error_record.h"

namespace plovet::gateways::polm {

// Wire records of the policy manager and the component units. Records that go out have a
// MarshalJSON giving the exact bytes sent; raw JSON members are written as JSON (compacted, the
// way the services' own encoders write embedded documents), never as quoted texts.

// A raw JSON value as it is embedded in an outgoing record: white space outside texts removed,
// "<", ">", "&", U+2028 and U+2029 inside texts escaped; an empty value is written as null.
// A value that is not JSON is an error.
Result<std::string> EncodeRawJSON(std::string_view raw);

// A resource named in a run or schedules request. JSON keys "id", "agentId", "name", each left
// out when empty.
struct Resource {
  std::string ID{};
  std::string AgentID{};
  std::string Name{};

  std::string MarshalJSON() const;
};

// The deployment outcome of one application: "state" (the status text) and "errors" (structured
// error records, left out when empty).
struct DeploymentStatus {
  std::string State{};
  std::vector<errors::Error> Errors{};

  Result<std::string> MarshalJSON() const;
};

// The status of one application as the agent reports it. JSON keys "context_id", "policy_id",
// "agent_id" (texts, left out when empty), "deployment" (left out when absent), "sequence_id"
// (left out when zero), "next_run_time" (RFC 3339 with fractional seconds, left out when absent).
struct AgentStatus {
  std::string ContextID{};
  std::string PolicyID{};
  std::string AgentID{};
  std::optional<DeploymentStatus> Deployment{};
  int64_t SequenceID = 0;
  std::optional<Time> NextRunTime{};

  Result<std::string> MarshalJSON() const;
};

// Body of the status report: {"items": [AgentStatus...]}.
struct PatchApplicationsStatusRequest {
  std::vector<AgentStatus> Items{};

  Result<std::string> MarshalJSON() const;
};

// Reply of the applications listing: "items", one raw application document each (a null item is
// the text null). Each raw text is exactly the bytes of the reply.
struct GetApplicationsResponse {
  std::vector<std::string> Items{};
};

// Reply of the policies listing: "items", each with "policy", a list of raw policy documents.
struct PolicyItem {
  std::vector<std::string> Policy{};
};
struct GetPoliciesResponse {
  std::vector<PolicyItem> Items{};
};

// Decode the replies; a reply that is not JSON or has members of the wrong type is an error with
// the decoder's text.
// A listing reply whose body is null, or an object without "items" ("items": null is an empty
// list): "applications listing without items".
const Error& ErrListingWithoutItems();
Result<GetApplicationsResponse> DecodeGetApplicationsResponse(std::string_view body);
Result<GetPoliciesResponse> DecodeGetPoliciesResponse(std::string_view body);

}  // namespace plovet::gateways::polm
