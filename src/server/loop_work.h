#pragma once

#include "manager/loop_steps.h"
#include "manager/manager.h"

namespace plovet::server {

// LoopWork is the work the manager's loop runs, as far as this build carries it: pushes, reports
// and the revocation are the manager's own operations; the pull, runs on demand and feature
// updates fail with a clear error (logged by the loop) until they exist. The manager is built with
// this object, so it is attached after the manager exists and before the loop starts. Loop thread
// only, as the steps are.
class LoopWork final : public manager::LoopSteps {
 public:
  void Attach(manager::Manager* manager) { manager_ = manager; }

  Error SyncPolicyStateWithPOLM() override;
  Error DeployPolicyStateToUnits() override { return manager_->DeployPolicyStateToUnits(); }
  Error Report() override { return manager_->Report(); }
  Error ReportApp(const std::string& applicationID) override { return manager_->ReportApp(applicationID); }
  Error Run(const manager::runNowParams& params) override;
  void InvalidateInstalledFeatures() override {}
  Error FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                          const std::vector<std::string>& erroneousFeatures) override;
  void MoveApplicationsFromInstallingState() override {}
  Error MarkAllApplicationsForRevoke() override { return manager_->MarkAllApplicationsForRevoke(); }

 private:
  manager::Manager* manager_ = nullptr;
};

}  // namespace plovet::server
