#pragma once

#include <string>
#include <vector>

#include "manager/loop_steps.h"

namespace plovet::manager {

class Manager;

// ManagerSteps runs the loop's steps on the manager's own operations; the manager uses it when
// no other steps are injected. Loop thread only.
class ManagerSteps final : public LoopSteps {
 public:
  explicit ManagerSteps(Manager& manager) : m_(manager) {}

  Error SyncPolicyStateWithPOLM() override;
  Error DeployPolicyStateToUnits() override;
  Error Report() override;
  Error ReportApp(const std::string& applicationID) override;
  Error Run(const runNowParams& params) override;
  void InvalidateInstalledFeatures() override;
  Error FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                          const std::vector<std::string>& erroneousFeatures) override;
  void PrepareLoop() override;
  Error MarkAllApplicationsForRevoke() override;
  Error TakeShortfall() override;

 private:
  Manager& m_;
};

}  // namespace plovet::manager
