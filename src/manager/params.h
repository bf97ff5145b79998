#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "loop/queue.h"

namespace plovet::manager {

// A request to run a policy now for some of its contexts.
struct runNowParams {
  std::string policyID;
  std::vector<std::string> contextIDs;
  std::string tag;
  // Passed to the units; for built-in scheduled policies "running" starts a run, anything else stops runs.
  std::string state;
  std::string arg;
  std::string sessionName;
  std::string sessionLogin;
};

// A run request as it waits for the loop, with the queue on which the loop answers.
struct runHandlerParams {
  runNowParams params;
  std::shared_ptr<loop::Queue<Error>> finishChan;
};

// A notice of which features became available and which failed to install.
struct updateFeaturesParams {
  std::vector<std::string> availableFeatures;
  std::vector<std::string> erroneousFeatures;
};

}  // namespace plovet::manager
