/*
 * Wraps a Storage so that failed writes leave a trace while callers still get the wrapped
 * storage's own answer. Each write override runs the inner call first and hands its Error to
 * Counted, which records a failure and returns the same Error. Reads go straight through, so a
 * failing read changes neither the count nor the last error. The count is an atomic and the last
 * error sits behind a mutex, so they are two separate readings and not one snapshot.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "storage/storage.h"

namespace plovet::storage {

// CountedWrites is a Storage that passes every call to another and counts the writes (adds,
// updates, deletes) that failed, for the service's metrics: a full disk or a damaged database shows
// there, while the callers go on as their rules say. Safe for concurrent use, as the storage it wraps.
class CountedWrites final : public Storage {
 public:
  // The inner storage must not be null, as the overrides call it without a check. Ownership is
  // shared, so it lives at least as long as this wrapper.
  explicit CountedWrites(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

  // Failed writes since the start.
  uint64_t FailedWrites() const { return failed_.load(std::memory_order_relaxed); }
  // The error of the last write that failed; none before the first.
  Error LastFailure() const {
    // The copy is made under the lock because a failing write on another thread may be replacing
    // last_ at that moment. A later successful write does not clear it.
    std::lock_guard lock(mu_);
    return last_;
  }

  // The inner call is an argument of Counted, so it has finished before mu_ is taken: a slow write
  // holds up neither LastFailure nor the bookkeeping of other writes. A new write method has to go
  // through Counted as well, or its failures stay invisible.
  Error AddApplication(const model::Application& app) override { return Counted(inner_->AddApplication(app)); }
  Error AddPolicy(const model::Policy& policy) override { return Counted(inner_->AddPolicy(policy)); }
  Error AddSchedule(const model::Schedule& schedule) override { return Counted(inner_->AddSchedule(schedule)); }
  Error AddTask(const model::Task& task) override { return Counted(inner_->AddTask(task)); }
  Error DeleteApplication(const model::Application& app) override { return Counted(inner_->DeleteApplication(app)); }
  Error DeletePolicy(const std::string& policy_id) override { return Counted(inner_->DeletePolicy(policy_id)); }
  Error DeleteSchedule(const std::string& schedule_id) override { return Counted(inner_->DeleteSchedule(schedule_id)); }
  Error DeleteTask(const std::string& task_id) override { return Counted(inner_->DeleteTask(task_id)); }
  Error UpdateApplication(const model::Application& app) override { return Counted(inner_->UpdateApplication(app)); }
  Error ClearEverDeployed(const model::Application& app) override { return Counted(inner_->ClearEverDeployed(app)); }
  Error UpdatePolicy(const model::Policy& policy) override { return Counted(inner_->UpdatePolicy(policy)); }
  Error UpdateSchedule(const model::Schedule& schedule) override { return Counted(inner_->UpdateSchedule(schedule)); }

  Result<model::Application> FindApplication(const std::string& policy_id, const std::string& context_id) override {
    return inner_->FindApplication(policy_id, context_id);
  }
  Result<model::Application> GetApplicationByID(const std::string& app_id) override {
    return inner_->GetApplicationByID(app_id);
  }
  Result<std::vector<model::Application>> GetApplicationsByPolicyID(const std::string& policy_id) override {
    return inner_->GetApplicationsByPolicyID(policy_id);
  }
  Result<std::vector<model::Application>> GetApplicationsByStatus(model::ApplicationStatus status) override {
    return inner_->GetApplicationsByStatus(status);
  }
  Result<std::vector<model::Application>> GetApplicationsForDeployment() override {
    return inner_->GetApplicationsForDeployment();
  }
  Result<std::map<std::string, std::vector<std::string>>> GetDependenciesForPolicy(
      const std::string& policy_id) override {
    return inner_->GetDependenciesForPolicy(policy_id);
  }
  Result<std::vector<std::string>> GetPoliciesForDependency(const model::Dependency& dep) override {
    return inner_->GetPoliciesForDependency(dep);
  }
  Result<model::Policy> GetPolicy(const std::string& policy_id) override { return inner_->GetPolicy(policy_id); }
  Result<model::Schedule> GetSchedule(const std::string& schedule_id) override {
    return inner_->GetSchedule(schedule_id);
  }
  Result<std::vector<model::Schedule>> GetSchedulesForApp(const model::Application& app) override {
    return inner_->GetSchedulesForApp(app);
  }
  Result<std::vector<model::Task>> GetTasksForApp(const std::string& app_id) override {
    return inner_->GetTasksForApp(app_id);
  }
  Result<std::vector<model::Task>> GetTasksForSchedule(const std::string& schedule_id) override {
    return inner_->GetTasksForSchedule(schedule_id);
  }
  Result<bool> IsEmpty() override { return inner_->IsEmpty(); }
  Result<std::vector<model::Application>> ListApplications() override { return inner_->ListApplications(); }
  Result<std::vector<model::Policy>> ListPolicies() override { return inner_->ListPolicies(); }
  Result<std::vector<model::Application>> ListApplicationSummaries() override {
    return inner_->ListApplicationSummaries();
  }
  // This returns an Error like the writes do but only reads, and the error may come from the
  // callback itself, so it is not counted. Writes that the callback makes through this wrapper are
  // counted on their own.
  Error ForEachPolicy(const std::function<Error(model::Policy&&)>& each) override {
    return inner_->ForEachPolicy(each);
  }
  Result<std::map<int, int64_t>> CountApplicationsByStatus() override { return inner_->CountApplicationsByStatus(); }
  Result<std::vector<model::Schedule>> ListSchedules() override { return inner_->ListSchedules(); }
  Result<std::vector<model::Task>> ListTasks() override { return inner_->ListTasks(); }

 private:
  // A write that found no row to change is an answer, not a failure of the storage.
  Error Counted(Error err) {
    // With the count at 4, a success or an ErrEntityNotFound leaves it at 4 and keeps the old last
    // error; a full disk makes it 5 and replaces that error.
    if (!err || err.Has(ErrEntityNotFound())) return err;
    {
      // The lock covers just the assignment. When two writes fail together, the one that takes the
      // lock second is the error that stays.
      std::lock_guard lock(mu_);
      last_ = err;
    }
    // An atomic increment, so failures on several threads at once are each counted.
    failed_.fetch_add(1, std::memory_order_release);
    return err;
  }

  std::shared_ptr<Storage> inner_;
  std::atomic<uint64_t> failed_{0};
  // Mutable so that LastFailure, which is const, can lock it.
  mutable std::mutex mu_;
  Error last_;
};

}  // namespace plovet::storage
