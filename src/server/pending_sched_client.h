#pragma once

#include "manager/sched_client.h"

namespace plovet::server {

// The policy scheduling client while this build does not carry it: no schedule is ever created,
// so no task is ever recorded; asking about no tasks answers none, asking about any task fails
// with a clear error.
class PendingSchedClient final : public manager::PolicySchedulingClient {
 public:
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) override {
    if (taskIDs.empty()) return std::vector<std::string>{};
    return Fail(Error("the policy scheduling client is not available in this build"));
  }
};

}  // namespace plovet::server
