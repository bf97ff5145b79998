#pragma once

#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "gateways/polm/client.h"
#include "log/logger.h"
#include "plan/plan.h"
#include "storage/storage.h"

namespace plovet::manager {

// Planner works out what the next pull would change: it reads the stored applications, lists the
// policy manager's applications and fetches their policies, as the pull does, and decides for each
// application as the pull's add, update and remove would, without writing, deploying, reporting,
// caching or asking for anything. It runs on its caller's thread beside the manager's loop and
// touches none of the loop's state: the storage and the policy manager's client are safe from any
// thread. A plan made while a pull runs may see part of that pull's writes.
class Planner {
 public:
  Planner(std::shared_ptr<storage::Storage> storage, std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient,
          Duration delayToRevoke, std::shared_ptr<Clock> clock);

  // Fails when the stored applications cannot be read or the policy manager's applications or their
  // policies cannot be fetched; a stored row that cannot be read again leaves that line without
  // the stored details.
  Result<plan::Plan> Compute() const;

 private:
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient_;
  Duration delayToRevoke_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace plovet::manager
