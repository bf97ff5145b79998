#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sched/ltm_records.h"

namespace plovet::sched {

// PutTasksRequest asks a component unit for the task definitions of one run of a policy (PUT
// <unit>/tasks). Written as "policy" (the stored document), "contextIds", "resources" (one
// resource, the context), "context" (the context with this agent and its name), "startedByUser"
// (left out when empty) and "tags" (always exactly one text, also an empty one).
struct PutTasksRequest {
  std::string Policy{};  // raw JSON
  std::string ContextID{};
  std::string AgentID{};
  std::string ContextName{};
  std::string StartedBy{};
  std::string Tag{};

  Result<std::string> MarshalJSON() const;
};

// PutTasksResponse is a unit's answer: "tasks", a list of {"task": <definition or null>}.
struct PutTasksResponse {
  std::vector<std::optional<ltm::TaskDef>> Tasks{};
};

Result<PutTasksResponse> UnmarshalPutTasksResponse(std::string_view body);

}  // namespace plovet::sched
