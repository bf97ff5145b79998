#include "deps/dependency_sync.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "deps/credentials_cacher.h"
#include "deps/scripts_cacher.h"

namespace plovet::deps {

namespace {

// Runs `work` for every dependency on the calling thread and up to kMaxConcurrentDependencies - 1
// helper threads, each taking the next dependency not yet taken, and joins the helpers. Each call
// of `work` writes only its own slot, so the failures are read back in dependency order without a
// lock.
Error ForEachDependency(const model::Policy& policy, const std::string& baseText, const ThreadStarter& startThread,
                        const log::Logger& logger, const std::function<Error(const model::Dependency&)>& work) {
  const auto& dependencies = policy.Dependencies;
  if (dependencies.empty()) return {};
  std::vector<Error> results(dependencies.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < dependencies.size(); i = next++) results[i] = work(dependencies[i]);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(dependencies.size(), DependencySync::kMaxConcurrentDependencies) - 1;
  for (size_t i = 0; i < wanted; ++i) {
    try {
      helpers.push_back(startThread(worker));
    } catch (const std::system_error& e) {
      // No thread to be had: the threads already running do the rest.
      logger.Warn("Caching dependencies with fewer threads: a thread could not be created",
                  {log::Str("error", e.what())});
      break;
    }
  }
  worker();
  for (auto& helper : helpers) helper.join();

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
                               std::shared_ptr<const log::Logger> logger, ThreadStarter startThread)
    : cachers_(std::move(cachers)),
      storage_(std::move(storage)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      startThread_(startThread ? std::move(startThread)
                               : [](std::function<void()> work) { return std::thread(std::move(work)); }) {}

Error DependencySync::EnsureDependenciesCreation(const gateways::RequestContext& ctx,
                                                 const model::Policy& policy) const {
  return ForEachDependency(policy, "Failed to fetch dependencies", startThread_, *logger_,
                           [&](const model::Dependency& dependency) {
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
  return ForEachDependency(policy, "Failed to remove dependencies", startThread_, *logger_,
                           [&](const model::Dependency& dependency) {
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
