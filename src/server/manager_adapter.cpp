#include "server/manager_adapter.h"

#include <utility>

namespace plovet::server {

// The adapter shares ownership, so the manager lives at least as long as it does. `isEmpty` must
// hold a function, since IsEmpty calls it without a check.
ManagerAdapter::ManagerAdapter(std::shared_ptr<manager::Manager> manager, std::function<Result<bool>()> isEmpty)
    : manager_(std::move(manager)), isEmpty_(std::move(isEmpty)) {}

void ManagerAdapter::TriggerStateSync() { manager_->TriggerStateSync(); }

Error ManagerAdapter::OnTime(const std::string& schedID) { return manager_->OnTime(schedID); }

Error ManagerAdapter::RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs,
                             const std::string& tag, const std::string& state, const std::string& arg,
                             const std::string& sessionName, const std::string& sessionLogin) {
  return manager_->RunNow(policyID, contextIDs, tag, state, arg, sessionName, sessionLogin);
}

bool ManagerAdapter::InvalidateFeatures(loop::StopSignal* cancel) { return manager_->InvalidateFeatures(cancel); }

bool ManagerAdapter::UpdateFeatures(std::vector<std::string> availableFeatures,
                                    std::vector<std::string> erroneousFeatures, loop::StopSignal* cancel) {
  // Packs both lists into the manager's single parameter, moving them to avoid a copy.
  return manager_->UpdateFeatures(manager::updateFeaturesParams{std::move(availableFeatures), std::move(erroneousFeatures)},
                                  cancel);
}

void ManagerAdapter::ProcessSyncLoop(loop::StopSignal& ctx) { manager_->ProcessSyncLoop(ctx); }

Result<bool> ManagerAdapter::IsEmpty() { return isEmpty_(); }

Error ManagerAdapter::MarkAllApplicationsForRevoke() { return manager_->MarkAllApplicationsForRevoke(); }

// Recorded as a step: the counts of the metrics page and the metrics file follow the revocation.
Error ManagerAdapter::DeployPolicyStateToUnits() { return manager_->DeployPolicyStateToUnitsAsStep(); }

}  // namespace plovet::server
