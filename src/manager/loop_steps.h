#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "manager/params.h"

namespace plovet::manager {

// LoopSteps is the work that the manager's loop runs, one piece at a time and only on the loop's
// thread: pulls, pushes, reports, runs and feature updates. The loop itself only decides when
// each runs and what happens to its error.
class LoopSteps {
 public:
  virtual ~LoopSteps() = default;
  virtual Error SyncPolicyStateWithPOLM() = 0;
  virtual Error DeployPolicyStateToUnits() = 0;
  virtual Error Report() = 0;
  virtual Error ReportApp(const std::string& applicationID) = 0;
  virtual Error Run(const runNowParams& params) = 0;
  virtual void InvalidateInstalledFeatures() = 0;
  virtual Error FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                                  const std::vector<std::string>& erroneousFeatures) = 0;
  // Start-up work, run once before the loop first waits: releases the applications parked for
  // features and clears what an interrupted earlier run left half-done.
  virtual void PrepareLoop() = 0;
  virtual Error MarkAllApplicationsForRevoke() = 0;
  // What the last step that ended could not do although it did not fail for the loop (its rules
  // go on past a row that cannot be stored), taken once: for the step's record, so that a pull that
  // stored none of its new applications is not shown as a success. None by default.
  virtual Error TakeShortfall() { return {}; }
};

// The part of the agent core client that the loop asks after a routing failure.
class RegistrationChecker {
 public:
  virtual ~RegistrationChecker() = default;
  virtual Result<bool> InstallationIsRegisteredInCloud() = 0;
};

}  // namespace plovet::manager
