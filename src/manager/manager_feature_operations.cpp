/*
 * Forwards feature and dependency calls from the push to the manager's own methods and fields. No
 * state is kept here, so results and side effects are those of the manager at the moment of the
 * call.
 */
#include "manager/manager_feature_operations.h"

#include "manager/manager.h"

namespace plovet::manager {

// The braces fill FeatureLists by position, so their order must match its declaration. The const
// covers the reference, not the manager behind it.
FeatureLists ManagerFeatureOperations::Lists() const {
  return {m_.installedFeatures, m_.availableFeatures, m_.featuresToRemove, m_.invalidateFeaturesPending};
}
void ManagerFeatureOperations::InvalidateInstalledFeatures() { m_.invalidateInstalledFeatures(); }
Error ManagerFeatureOperations::DeduceInstalledFeaturesFromPolicies() {
  return m_.deduceInstalledFeaturesFromPolicies();
}
std::vector<std::string> ManagerFeatureOperations::FeaturesToInstall(const std::vector<std::string>& required) {
  return m_.featuresToInstall(required);
}
void ManagerFeatureOperations::InstallFeatures(const std::vector<std::string>& features,
                                               const std::vector<std::string>& applicationIDs) {
  m_.installFeatures(features, applicationIDs);
}
void ManagerFeatureOperations::RequestRemoveUnusedFeatures() { m_.requestRemoveUnusedFeatures(); }
Error ManagerFeatureOperations::EnsureDependenciesDeletion(const model::Policy& policy) {
  return m_.ensureDependenciesDeletion(policy);
}

}  // namespace plovet::manager
