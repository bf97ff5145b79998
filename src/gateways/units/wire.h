#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace plovet::gateways::units {

// Body of PUT <uri>/deployment. No key is left out: "state" (the deploy state text), "subject"
// (the policy document as raw JSON), "agentId", "contextIds".
struct PutDeploymentRequest {
  std::string State{};
  std::string Subject{};  // raw JSON
  std::string AgentID{};
  std::vector<std::string> ContextIDs{};

  Result<std::string> MarshalJSON() const;
};

// Body of PUT <uri>/run, /schedules and /validator: "policy" (raw JSON) and, each left out when
// empty, "contextIds", "agentId", "tag", "state", "resources" (raw JSON records), "arg".
struct PutRunRequest {
  std::string Policy{};  // raw JSON
  std::vector<std::string> ContextIDs{};
  std::string AgentID{};
  std::string Tag{};
  std::string State{};
  std::vector<std::string> Resources{};  // raw JSON each
  std::string Arg{};

  Result<std::string> MarshalJSON() const;
  // The generic value format used in logs: the field values in declaration order between braces,
  // lists between brackets, raw JSON as its bytes in decimal.
  std::string Print() const;
};

}  // namespace plovet::gateways::units
