#include "manager/manager_steps.h"

#include "manager/manager.h"

namespace plovet::manager {

namespace {

// The steps whose work this manager does not do yet answer with this error, which the loop logs.
Error notAvailable(const std::string& step) { return Error(step + " is not available in this build"); }

}  // namespace

Error ManagerSteps::SyncPolicyStateWithPOLM() { return m_.SyncPolicyStateWithPOLM(); }
Error ManagerSteps::DeployPolicyStateToUnits() { return m_.DeployPolicyStateToUnits(); }
Error ManagerSteps::Report() { return m_.Report(); }
Error ManagerSteps::ReportApp(const std::string& applicationID) { return m_.ReportApp(applicationID); }
Error ManagerSteps::Run(const runNowParams&) { return notAvailable("run on demand"); }
void ManagerSteps::InvalidateInstalledFeatures() { m_.invalidateInstalledFeatures(); }
Error ManagerSteps::FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                                      const std::vector<std::string>& erroneousFeatures) {
  return m_.featureSetUpdated(availableFeatures, erroneousFeatures);
}
void ManagerSteps::PrepareLoop() {
  m_.moveApplicationsFromInstallingState();
  m_.removeOrphanPolicies();
}
Error ManagerSteps::MarkAllApplicationsForRevoke() { return m_.MarkAllApplicationsForRevoke(); }

}  // namespace plovet::manager
