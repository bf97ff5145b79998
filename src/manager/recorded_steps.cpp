#include "manager/recorded_steps.h"

namespace plovet::manager {

template <typename Work>
Error RecordedSteps::recorded(Step step, Work&& work) {
  recorder_->StepStarted(step);
  Error err = work();
  Error shortfall = steps_->TakeShortfall();
  recorder_->StepEnded(step, err ? err : shortfall);
  return err;
}

Error RecordedSteps::SyncPolicyStateWithPOLM() {
  return recorded(Step::Pull, [this] { return steps_->SyncPolicyStateWithPOLM(); });
}

Error RecordedSteps::DeployPolicyStateToUnits() {
  return recorded(Step::Push, [this] { return steps_->DeployPolicyStateToUnits(); });
}

Error RecordedSteps::Report() {
  return recorded(Step::Report, [this] { return steps_->Report(); });
}

Error RecordedSteps::ReportApp(const std::string& applicationID) {
  return recorded(Step::ReportApp, [&] { return steps_->ReportApp(applicationID); });
}

Error RecordedSteps::Run(const runNowParams& params) {
  return recorded(Step::RunOnDemand, [&] { return steps_->Run(params); });
}

void RecordedSteps::InvalidateInstalledFeatures() {
  recorded(Step::FeatureUpdate, [this] {
    steps_->InvalidateInstalledFeatures();
    return Error();
  });
}

Error RecordedSteps::FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                                       const std::vector<std::string>& erroneousFeatures) {
  return recorded(Step::FeatureUpdate, [&] { return steps_->FeatureSetUpdated(availableFeatures, erroneousFeatures); });
}

}  // namespace plovet::manager
