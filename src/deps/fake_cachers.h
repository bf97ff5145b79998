#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "deps/dependency_cacher.h"

namespace plovet::deps::testing {

// FakeCacher records every call (operation, path, policy id, X-Proxy-ForceRoute of the context)
// and fails the paths it is told to. A path may be held back until another path's call has
// ended, so a test can choose the order in which the threads finish. Safe for concurrent use.
class FakeCacher final : public DependencyCacher {
 public:
  struct Call {
    std::string op;  // "cache" or "remove"
    std::string path;
    std::string policy;
  };

  explicit FakeCacher(std::string type, bool copiesPerPolicy = false)
      : type_(std::move(type)), copiesPerPolicy_(copiesPerPolicy) {}

  void FailPath(const std::string& path, Error err) {
    std::lock_guard lock(mu_);
    failures_[path] = std::move(err);
  }
  // The call for `path` ends only after the call for `after` has ended.
  void HoldUntilDone(const std::string& path, const std::string& after) {
    std::lock_guard lock(mu_);
    holds_[path] = after;
  }
  // Every call waits until `n` calls have started (proves they run at the same time).
  void RequireConcurrent(size_t n) {
    std::lock_guard lock(mu_);
    concurrent_ = n;
  }

  Error CacheDependency(const gateways::RequestContext&, const model::Dependency& dependency,
                        const model::Policy& policy) override {
    return run("cache", dependency, policy);
  }
  Error RemoveDependencyFromCache(const gateways::RequestContext&, const model::Dependency& dependency,
                                  const model::Policy& policy) override {
    return run("remove", dependency, policy);
  }
  std::string DependencyType() const override { return type_; }
  bool CopiesPerPolicy() const override { return copiesPerPolicy_; }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The most calls that were running at the same time.
  size_t MaxInFlight() const {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }
  bool TimedOut() const {
    std::lock_guard lock(mu_);
    return timedOut_;
  }

 private:
  Error run(const std::string& op, const model::Dependency& dependency, const model::Policy& policy) {
    std::unique_lock lock(mu_);
    calls_.push_back({op, dependency.Path, policy.ID});
    ++started_;
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    cv_.notify_all();
    // Bounded waits: a broken implementation fails the test instead of hanging it.
    const auto limit = std::chrono::seconds(10);
    if (!cv_.wait_for(lock, limit, [&] { return started_ >= concurrent_; })) timedOut_ = true;
    if (auto hold = holds_.find(dependency.Path); hold != holds_.end()) {
      if (!cv_.wait_for(lock, limit, [&] { return done_.count(hold->second) > 0; })) timedOut_ = true;
    }
    done_[dependency.Path] = true;
    --inFlight_;
    cv_.notify_all();
    auto failure = failures_.find(dependency.Path);
    return failure == failures_.end() ? Error() : failure->second;
  }

  std::string type_;
  bool copiesPerPolicy_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Error> failures_;
  std::map<std::string, std::string> holds_;
  std::map<std::string, bool> done_;
  std::vector<Call> calls_;
  size_t concurrent_ = 0;
  size_t started_ = 0;
  size_t inFlight_ = 0;
  size_t maxInFlight_ = 0;
  bool timedOut_ = false;
};

}  // namespace plovet::deps::testing
