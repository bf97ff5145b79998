#include "gateways/request_context.h"
#include "manager/manager.h"

namespace plovet::manager {

// Dependencies are cached and released without a deadline: the cachers' requests carry their
// own retries.
Error Manager::ensureDependenciesCreation(const model::Policy& policy) {
  return dependencySync_->EnsureDependenciesCreation(gateways::RequestContext{}, policy);
}

// Removes from the local stores the dependencies of `policy` that no stored policy lists any more.
Error Manager::ensureDependenciesDeletion(const model::Policy& policy) {
  return dependencySync_->EnsureDependenciesDeletion(gateways::RequestContext{}, policy);
}

}  // namespace plovet::manager
