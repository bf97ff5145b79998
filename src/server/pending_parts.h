#pragma once

#include "manager/loop_steps.h"

namespace plovet::server {

// The work of the manager's loop while this build does not carry it yet: every step fails with a
// clear error (logged by the loop), so the loop, its timers and its queues run and show that the
// work is missing instead of pretending it was done.
class PendingLoopSteps final : public manager::LoopSteps {
 public:
  Error SyncPolicyStateWithPOLM() override;
  Error DeployPolicyStateToUnits() override;
  Error Report() override;
  Error ReportApp(const std::string& applicationID) override;
  Error Run(const manager::runNowParams& params) override;
  void InvalidateInstalledFeatures() override {}
  Error FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                          const std::vector<std::string>& erroneousFeatures) override;
  void MoveApplicationsFromInstallingState() override {}
  Error MarkAllApplicationsForRevoke() override;
};

}  // namespace plovet::server
