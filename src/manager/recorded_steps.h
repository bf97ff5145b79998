#pragma once

#include <memory>
#include <string>
#include <vector>

#include "manager/loop_steps.h"
#include "manager/step_recorder.h"

namespace plovet::manager {

// RecordedSteps runs another set of steps and tells the recorder when each starts and ends (a step
// that returns no error but has a shortfall is recorded with the shortfall as its error). The
// start-up work (PrepareLoop) and the revocation of everything are not steps of their own: they
// are passed through unrecorded.
class RecordedSteps final : public LoopSteps {
 public:
  RecordedSteps(std::shared_ptr<LoopSteps> steps, std::shared_ptr<StepRecorder> recorder)
      : steps_(std::move(steps)), recorder_(std::move(recorder)) {}

  Error SyncPolicyStateWithPOLM() override;
  Error DeployPolicyStateToUnits() override;
  Error Report() override;
  Error ReportApp(const std::string& applicationID) override;
  Error Run(const runNowParams& params) override;
  void InvalidateInstalledFeatures() override;
  Error FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                          const std::vector<std::string>& erroneousFeatures) override;
  void PrepareLoop() override { steps_->PrepareLoop(); }
  Error MarkAllApplicationsForRevoke() override { return steps_->MarkAllApplicationsForRevoke(); }
  Error TakeShortfall() override { return steps_->TakeShortfall(); }

 private:
  template <typename Work>
  Error recorded(Step step, Work&& work);

  std::shared_ptr<LoopSteps> steps_;
  std::shared_ptr<StepRecorder> recorder_;
};

}  // namespace plovet::manager
