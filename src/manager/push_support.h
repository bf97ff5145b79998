#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/policy.h"

namespace plovet::manager {

// The manager's feature state as a push reads it.
struct FeatureLists {
  std::vector<std::string> installedFeatures;
  std::vector<std::string> availableFeatures;
  std::vector<std::string> featuresToRemove;
  bool invalidateFeaturesPending = false;
};

// FeatureOperations is what a push needs of the manager's feature management: the feature
// lists, the deduction of installed features, which features a policy still lacks, and the
// install, invalidation and removal requests to the update controller. Loop thread only.
class FeatureOperations {
 public:
  virtual ~FeatureOperations() = default;
  virtual FeatureLists Lists() const = 0;
  virtual void InvalidateInstalledFeatures() = 0;
  virtual Error DeduceInstalledFeaturesFromPolicies() = 0;
  // The features of `required` that are neither installed nor available, in its order.
  virtual std::vector<std::string> FeaturesToInstall(const std::vector<std::string>& required) = 0;
  // Asks for the features; parks the waiting applications while the installation is pending.
  virtual void InstallFeatures(const std::vector<std::string>& features,
                               const std::vector<std::string>& applicationIDs) = 0;
  virtual void RequestRemoveUnusedFeatures() = 0;
};

// DependencyReleaser releases the cached external dependencies of a removed policy that no
// other stored policy still uses.
class DependencyReleaser {
 public:
  virtual ~DependencyReleaser() = default;
  virtual Error EnsureDependenciesDeletion(const model::Policy& policy) = 0;
};

}  // namespace plovet::manager
