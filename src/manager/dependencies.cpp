#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/manager.h"

namespace plovet::manager {

namespace {

// Runs `work` for every dependency of the policy at the same time and waits for all of them.
// The failures form one error: each, in the order they happened, goes in front of the text so
// far, so the base text comes last.
template <typename Work>
Error forEachDependency(const model::Policy& policy, const std::string& baseText, Work work) {
  std::mutex mu;
  std::vector<Error> failures;
  std::vector<std::thread> tasks;
  tasks.reserve(policy.Dependencies.size());
  for (const model::Dependency& dependency : policy.Dependencies) {
    tasks.emplace_back([&, &dependency = dependency] {
      Error err = work(dependency);
      if (!err) return;
      std::lock_guard lock(mu);
      failures.push_back(std::move(err));
    });
  }
  for (std::thread& task : tasks) task.join();
  if (failures.empty()) return {};
  std::string message = baseText;
  for (const Error& failure : failures) message = failure.message() + ": " + message;
  return Error::Wrap(std::move(message), Error::Join(failures));
}

}  // namespace

Error Manager::ensureDependenciesCreation(const model::Policy& policy) {
  return forEachDependency(policy, "Failed to fetch dependencies", [&](const model::Dependency& dependency) {
    auto cacher = dependencyCachers.find(dependency.Namespace);
    if (cacher == dependencyCachers.end() || cacher->second == nullptr) {
      logger->Debug("Skipping caching of dependency", {log::Str("namespace", dependency.Namespace)});
      return Error();
    }
    return cacher->second->CacheDependency(dependency, policy);
  });
}

// Removes from the local stores the dependencies of `policy` that no stored policy lists any more.
Error Manager::ensureDependenciesDeletion(const model::Policy& policy) {
  return forEachDependency(policy, "Failed to remove dependencies", [&](const model::Dependency& dependency) {
    auto cacher = dependencyCachers.find(dependency.Namespace);
    if (cacher == dependencyCachers.end() || cacher->second == nullptr) {
      logger->Debug("Skipping deletion of dependency", {log::Str("namespace", dependency.Namespace)});
      return Error();
    }
    Result<std::vector<std::string>> users = storage->GetPoliciesForDependency(dependency);
    if (!users) return users.error();
    if (!users->empty()) return Error();
    return cacher->second->RemoveDependencyFromCache(dependency, policy);
  });
}

}  // namespace plovet::manager
