#include "manager/manager_steps.h"

#include <utility>

#include "manager/manager.h"

namespace plovet::manager {

Error ManagerSteps::SyncPolicyStateWithPOLM() { return m_.SyncPolicyStateWithPOLM(); }
Error ManagerSteps::DeployPolicyStateToUnits() { return m_.DeployPolicyStateToUnits(); }
Error ManagerSteps::Report() { return m_.Report(); }
Error ManagerSteps::ReportApp(const std::string& applicationID) { return m_.ReportApp(applicationID); }
Error ManagerSteps::Run(const runNowParams& params) {
  return m_.run(params.policyID, params.contextIDs, params.tag, params.state, params.arg, params.sessionName,
                params.sessionLogin);
}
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
Error ManagerSteps::TakeShortfall() { return std::exchange(m_.shortfall_, Error()); }

}  // namespace plovet::manager
