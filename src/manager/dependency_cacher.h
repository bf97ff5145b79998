#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "model/policy.h"

namespace plovet::manager {

// DependencyCacher makes one kind of external dependency of a policy (stored credentials,
// scripts) available on this machine and removes it again. Its calls for different
// dependencies may run at the same time.
class DependencyCacher {
 public:
  virtual ~DependencyCacher() = default;
  virtual Error CacheDependency(const model::Dependency& dependency, const model::Policy& policy) = 0;
  virtual Error RemoveDependencyFromCache(const model::Dependency& dependency, const model::Policy& policy) = 0;
  // The namespace that this cacher serves.
  virtual std::string DependencyType() const = 0;
};

// The cachers by the namespace they serve.
using DependencyCachers = std::map<std::string, std::shared_ptr<DependencyCacher>>;

}  // namespace plovet::manager
