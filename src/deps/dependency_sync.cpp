#include "deps/dependency_sync.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "deps/credentials_cacher.h"
#include "deps/scripts_cacher.h"

namespace plovet::deps {

namespace {

// Runs `work` for every dependency on its own thread and joins them all. Each thread writes only
// its own slot, so the failures are read back in dependency order without a lock.
Error ForEachDependency(const model::Policy& policy, const std::string& baseText,
                        const std::function<Error(const model::Dependency&)>& work) {
  const auto& dependencies = policy.Dependencies;
  if (dependencies.empty()) return {};
  std::vector<Error> results(dependencies.size());
  std::vector<std::thread> tasks;
  tasks.reserve(dependencies.size());
  for (size_t i = 0; i < dependencies.size(); ++i) {
    tasks.emplace_back([&, i] { results[i] = work(dependencies[i]); });
  }
  for (auto& task : tasks) task.join();

  std::vector<Error> failures;
  std::string message = baseText;
  for (const Error& result : results) {
    if (!result) continue;
    message = result.message() + ": " + message;
    failures.push_back(result);
  }
  if (failures.empty()) return {};
  return Error::Wrap(std::move(message), Error::Join(failures));
}

}  // namespace

DependencySync::DependencySync(DependencyCachers cachers, std::shared_ptr<storage::Storage> storage,
                               std::shared_ptr<const log::Logger> logger)
    : cachers_(std::move(cachers)),
      storage_(std::move(storage)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()) {}

Error DependencySync::EnsureDependenciesCreation(const gateways::RequestContext& ctx,
                                                 const model::Policy& policy) const {
  return ForEachDependency(policy, "Failed to fetch dependencies", [&](const model::Dependency& dependency) {
    auto cacher = cachers_.find(dependency.Namespace);
    if (cacher == cachers_.end() || !cacher->second) {
      logger_->Debug("Skipping caching of dependency", {log::Str("namespace", dependency.Namespace)});
      return Error();
    }
    return cacher->second->CacheDependency(ctx, dependency, policy);
  });
}

Error DependencySync::EnsureDependenciesDeletion(const gateways::RequestContext& ctx,
                                                 const model::Policy& policy) const {
  return ForEachDependency(policy, "Failed to remove dependencies", [&](const model::Dependency& dependency) {
    auto cacher = cachers_.find(dependency.Namespace);
    if (cacher == cachers_.end() || !cacher->second) {
      logger_->Debug("Skipping deletion of dependency", {log::Str("namespace", dependency.Namespace)});
      return Error();
    }
    auto users = storage_->GetPoliciesForDependency(dependency);
    if (!users) return users.error();
    // A copy of the policy's own stays only while the policy (its new version, after an update)
    // still lists it; a shared copy stays while any stored policy does.
    const bool inUse = cacher->second->CopiesPerPolicy()
                           ? std::find(users->begin(), users->end(), policy.ID) != users->end()
                           : !users->empty();
    if (inUse) return Error();
    return cacher->second->RemoveDependencyFromCache(ctx, dependency, policy);
  });
}

DependencyCachers NewDependencyCachers(std::shared_ptr<gateways::credstore::CredentialsStore> credStore,
                                       std::shared_ptr<gateways::scriptrepo::ScriptRepository> scriptRepo) {
  auto credentials = std::make_shared<CredentialsCacher>(std::move(credStore));
  auto scripts = std::make_shared<ScriptsCacher>(std::move(scriptRepo));
  return {{credentials->DependencyType(), credentials}, {scripts->DependencyType(), scripts}};
}

}  // namespace plovet::deps
