#pragma once

#include <functional>
#include <memory>

#include "manager/manager.h"
#include "server/parts.h"

namespace plovet::server {

// ManagerAdapter offers the manager to the local API, the loop start and the start-up revocation.
// `isEmpty` tells whether the database holds applications. Safe from any thread, as the manager is;
// the revocation operations only before the manager's loop runs.
class ManagerAdapter final : public ManagerAPI, public SyncLoop, public LeftoverRevoker {
 public:
  ManagerAdapter(std::shared_ptr<manager::Manager> manager, std::function<Result<bool>()> isEmpty);

  void TriggerStateSync() override;
  Error OnTime(const std::string& schedID) override;
  Error RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs, const std::string& tag,
               const std::string& state, const std::string& arg, const std::string& sessionName,
               const std::string& sessionLogin) override;
  bool InvalidateFeatures(loop::StopSignal* cancel) override;
  bool UpdateFeatures(std::vector<std::string> availableFeatures, std::vector<std::string> erroneousFeatures,
                      loop::StopSignal* cancel) override;

  void ProcessSyncLoop(loop::StopSignal& ctx) override;

  Result<bool> IsEmpty() override;
  Error MarkAllApplicationsForRevoke() override;
  Error DeployPolicyStateToUnits() override;

 private:
  std::shared_ptr<manager::Manager> manager_;
  std::function<Result<bool>()> isEmpty_;
};

}  // namespace plovet::server
