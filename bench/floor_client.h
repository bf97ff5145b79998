#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace plovet::bench {

struct FloorOptions {
  std::string socket_path;                 // the stand-in's unix socket
  std::string database_file;               // created; must not hold the tables yet
  std::string agent_id = "FLOOR-AGENT";
  std::vector<std::string> policy_types;   // the patterns of the listing, as the service sends them
  size_t batch = 100;                      // policy ids per policies request
};

struct FloorResult {
  size_t applications = 0;
  size_t policies = 0;
  size_t requests = 0;  // from the listing on
  double wall_seconds = 0;
  double cpu_seconds = 0;  // user and system time of this process over the same span
};

// The floor of a first synchronisation: the least work that the same outcome needs. Over one
// reused connection to the stand-in it lists the applications, fetches their policies in batches,
// deploys each application to the unit of its policy type and reports each one's state, then
// writes every application and policy row, completed, in one SQLite transaction. Times and CPU
// run from the listing to the commit (signing on is left out).
Result<FloorResult> RunFloor(const FloorOptions& options);

}  // namespace plovet::bench
