#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "deps/dependency_cacher.h"
#include "gateways/credstore/client.h"
#include "gateways/scriptrepo/client.h"
#include "log/logger.h"
#include "storage/storage.h"

namespace plovet::deps {

// Starts `work` on a thread of its own; may throw std::system_error when no thread can be created.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

// DependencySync runs the cachers for every dependency of one policy, a few at the same time: the
// calling thread and at most kMaxConcurrentDependencies - 1 helper threads take the dependencies
// one after another, and all are joined before it returns (the list comes from the policy
// manager, so its length must not decide how many threads run). When a helper thread cannot be
// created, the threads already there (the caller at least) do its share. Failures of single
// dependencies do not stop the others; they come back together as one error whose text holds them
// in the order of the policy's dependencies (the last one first, the base text last), whatever
// order they finish in. Safe to call from several threads; it keeps no state between calls.
class DependencySync {
 public:
  static constexpr size_t kMaxConcurrentDependencies = 4;

  DependencySync(DependencyCachers cachers, std::shared_ptr<storage::Storage> storage,
                 std::shared_ptr<const log::Logger> logger, ThreadStarter startThread = nullptr);

  // Caches every dependency whose namespace has a cacher; others are skipped (Debug record).
  // Error base text: "Failed to fetch dependencies".
  Error EnsureDependenciesCreation(const gateways::RequestContext& ctx, const model::Policy& policy) const;
  // Removes the policy's dependencies that are no longer in use (same namespace and path): a copy
  // made for this policy alone once the stored policy of its id no longer lists it, a shared one
  // once no stored policy does. Error base text: "Failed to remove dependencies".
  Error EnsureDependenciesDeletion(const gateways::RequestContext& ctx, const model::Policy& policy) const;

  const DependencyCachers& cachers() const { return cachers_; }

 private:
  DependencyCachers cachers_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<const log::Logger> logger_;
  ThreadStarter startThread_;
};

// The two cachers the service runs with, by namespace.
DependencyCachers NewDependencyCachers(std::shared_ptr<gateways::credstore::CredentialsStore> credStore,
                                       std::shared_ptr<gateways::scriptrepo::ScriptRepository> scriptRepo);

}  // namespace plovet::deps
