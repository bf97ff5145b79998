#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace plovet::manager {

// PolicySchedulingClient is what the manager asks of the policy scheduling client about the
// tasks that scheduled policies started.
class PolicySchedulingClient {
 public:
  virtual ~PolicySchedulingClient() = default;
  // The ids among `taskIDs` whose task has completed; an empty list asks nothing.
  virtual Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) = 0;
};

}  // namespace plovet::manager
