#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/loop_steps.h"

namespace plovet::manager {

class Manager;

// ManagerSteps runs the loop's steps on the manager's own operations; the manager uses it when
// no other steps are injected. A step during which storage writes failed has them as its shortfall
// (writes of a schedule's firing beside the loop count for the step that runs meanwhile). Loop
// thread only.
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
  // Runs one step and keeps, as its shortfall, the storage writes that failed meanwhile.
  template <typename Work>
  Error counted(Work&& work);

  Manager& m_;
  Error writesShortfall_;
};

}  // namespace plovet::manager
