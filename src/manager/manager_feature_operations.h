/*
 * Declares an adapter that serves two push interfaces, features and dependency release, from one
 * object holding just a reference to the manager.
 */
#pragma once

#include <string>
#include <vector>

#include "manager/push_support.h"

namespace plovet::manager {

// A forward declaration is enough here because the class stores a reference; the source file
// includes the full definition.
class Manager;

// ManagerFeatureOperations gives the push the manager's own feature management and dependency
// caches. Loop thread only.
class ManagerFeatureOperations final : public FeatureOperations, public DependencyReleaser {
 public:
  explicit ManagerFeatureOperations(Manager& manager) : m_(manager) {}

  FeatureLists Lists() const override;
  void InvalidateInstalledFeatures() override;
  Error DeduceInstalledFeaturesFromPolicies() override;
  std::vector<std::string> FeaturesToInstall(const std::vector<std::string>& required) override;
  void InstallFeatures(const std::vector<std::string>& features,
                       const std::vector<std::string>& applicationIDs) override;
  void RequestRemoveUnusedFeatures() override;
  Error EnsureDependenciesDeletion(const model::Policy& policy) override;

 private:
  // Not owned: the manager must outlive this object.
  Manager& m_;
};

}  // namespace plovet::manager
