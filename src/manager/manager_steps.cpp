#include "manager/manager_steps.h"

#include <utility>

#include <fmt/format.h>

#include "manager/manager.h"

namespace plovet::manager {

template <typename Work>
Error ManagerSteps::counted(Work&& work) {
  const uint64_t before = m_.FailedStorageWrites();
  Error err = work();
  const uint64_t failed = m_.FailedStorageWrites() - before;
  writesShortfall_ = Error();
  if (failed > 0) {
    const Error last = m_.writes_->LastFailure();
    writesShortfall_ =
        Error::Wrap(fmt::format("could not write {} rows to the database: {}", failed, last.message()), last);
  }
  return err;
}

Error ManagerSteps::SyncPolicyStateWithPOLM() {
  return counted([&] { return m_.SyncPolicyStateWithPOLM(); });
}
Error ManagerSteps::DeployPolicyStateToUnits() {
  return counted([&] { return m_.DeployPolicyStateToUnits(); });
}
Error ManagerSteps::Report() {
  return counted([&] { return m_.Report(); });
}
Error ManagerSteps::ReportApp(const std::string& applicationID) {
  return counted([&] { return m_.ReportApp(applicationID); });
}
Error ManagerSteps::Run(const runNowParams& params) {
  return counted([&] {
    return m_.run(params.policyID, params.contextIDs, params.tag, params.state, params.arg, params.sessionName,
                  params.sessionLogin);
  });
}
void ManagerSteps::InvalidateInstalledFeatures() {
  counted([&] {
    m_.invalidateInstalledFeatures();
    return Error();
  });
}
Error ManagerSteps::FeatureSetUpdated(const std::vector<std::string>& availableFeatures,
                                      const std::vector<std::string>& erroneousFeatures) {
  return counted([&] { return m_.featureSetUpdated(availableFeatures, erroneousFeatures); });
}
void ManagerSteps::PrepareLoop() {
  m_.moveApplicationsFromInstallingState();
  m_.removeOrphanPolicies();
}
Error ManagerSteps::MarkAllApplicationsForRevoke() { return m_.MarkAllApplicationsForRevoke(); }
// The pull's own account of what it could not store says more than a count of failed writes.
Error ManagerSteps::TakeShortfall() {
  Error pull = std::exchange(m_.shortfall_, Error());
  Error writes = std::exchange(writesShortfall_, Error());
  return pull ? pull : writes;
}

}  // namespace plovet::manager
