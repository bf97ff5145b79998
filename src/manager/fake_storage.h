/*
 * An in-memory storage for tests, with one mutex around each operation. Changes go through
 * write(), which decides whether the change happens and counts it; lookups of applications go
 * through one() for a single row and many() for a list. Policies sit in a map by id, while
 * applications, schedules and tasks are plain lists. Dependencies have no table of their own: both
 * dependency queries read them from the stored policies. Results are copies, so a caller can
 * change them without touching the stored rows.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace plovet::manager::pushtest {

// FakeStorage keeps applications, policies (with their dependency rows), schedules and tasks in
// memory, in insertion order. A test can make chosen operations fail, or cut every write off from
// a given write on (the state a process killed at that moment leaves behind). Thread-safe.
class FakeStorage final : public storage::Storage {
 public:
  // Operations named here fail with an error of that name.
  void FailOp(const std::string& op) {
    // The name stays until Heal, so each later call of that operation fails, not just the next
    // one.
    std::lock_guard lock(mu_);
    failing_.insert(op);
  }
  // Lifts the named failures and the write cut; stored rows and the write count stay as they are.
  void Heal() {
    std::lock_guard lock(mu_);
    failing_.clear();
    writesLeft_ = -1;
  }
  // Writes after the next `n` ones fail and change nothing.
  void CutWritesAfter(int n) {
    // With n = 2 the next two writes succeed and the third fails, as do those after it until Heal
    // or a new cut. With n = 0 the very next write fails.
    std::lock_guard lock(mu_);
    writesLeft_ = n;
  }
  // Counts the writes that were let through, including updates and deletes that matched no row.
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

  // Appends without looking for an existing row, so adding one identity twice stores two rows.
  Error AddApplication(const model::Application& app) override {
    return write("AddApplication", [&] { apps_.push_back(app); });
  }
  // Replaces a stored policy of the same id, unlike the other add operations, which append.
  Error AddPolicy(const model::Policy& policy) override {
    return write("AddPolicy", [&] { policies_[policy.ID] = policy; });
  }
  Error AddSchedule(const model::Schedule& schedule) override {
    return write("AddSchedule", [&] { schedules_.push_back(schedule); });
  }
  Error AddTask(const model::Task& task) override {
    return write("AddTask", [&] { tasks_.push_back(task); });
  }
  // Matches by identity rather than by ID and removes each matching row. No match is still a
  // success.
  Error DeleteApplication(const model::Application& app) override {
    return write("DeleteApplication",
                 [&] { std::erase_if(apps_, [&](const auto& a) { return a.Identity() == app.Identity(); }); });
  }
  // The policy's dependencies go with it, since they are part of the record. Applications and
  // schedules that name the policy stay.
  Error DeletePolicy(const std::string& id) override {
    return write("DeletePolicy", [&] { policies_.erase(id); });
  }
  Error DeleteSchedule(const std::string& id) override {
    return write("DeleteSchedule", [&] { std::erase_if(schedules_, [&](const auto& s) { return s.ID == id; }); });
  }
  Error DeleteTask(const std::string& id) override {
    return write("DeleteTask", [&] { std::erase_if(tasks_, [&](const auto& t) { return t.ID == id; }); });
  }
  // If several rows match, the earliest inserted one is returned.
  Result<model::Application> FindApplication(const std::string& policyID, const std::string& contextID) override {
    return one<model::Application>("FindApplication", [&](const model::Application& a) {
      return a.PolicyID == policyID && a.ContextID == contextID;
    });
  }
  Result<model::Application> GetApplicationByID(const std::string& id) override {
    return one<model::Application>("GetApplicationByID", [&](const model::Application& a) { return a.ID == id; });
  }
  Result<std::vector<model::Application>> GetApplicationsByPolicyID(const std::string& policyID) override {
    return many("GetApplicationsByPolicyID", [&](const model::Application& a) { return a.PolicyID == policyID; });
  }
  Result<std::vector<model::Application>> GetApplicationsByStatus(model::ApplicationStatus status) override {
    return many("GetApplicationsByStatus", [&](const model::Application& a) { return a.Status == status; });
  }
  Result<std::vector<model::Application>> GetApplicationsForDeployment() override {
    using S = model::ApplicationStatus;
    auto found = many("GetApplicationsForDeployment", [](const model::Application& a) {
      return a.Status == S::ToAdd || a.Status == S::ToUpdate || a.Status == S::ToDelete ||
             a.Status == S::ToRemoveWithoutRevokation;
    });
    if (found) {
      // Orders by the numeric value of the status, highest first, so the order of the enum's
      // values decides which work comes first. The stable sort keeps insertion order within one
      // status.
      std::stable_sort(found->begin(), found->end(),
                       [](const auto& a, const auto& b) { return static_cast<int>(a.Status) > static_cast<int>(b.Status); });
    }
    return found;
  }
  // An unknown policy gives an empty map and no error, whereas GetPolicy reports it as not found.
  // Paths are grouped by namespace: (n1, a), (n2, b), (n1, c) becomes n1 with a and c, and n2 with
  // b.
  Result<std::map<std::string, std::vector<std::string>>> GetDependenciesForPolicy(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetDependenciesForPolicy")) return plovet::Fail(Error("GetDependenciesForPolicy"));
    std::map<std::string, std::vector<std::string>> out;
    if (auto it = policies_.find(id); it != policies_.end()) {
      for (const auto& d : it->second.Dependencies) out[d.Namespace].push_back(d.Path);
    }
    return out;
  }
  Result<std::vector<std::string>> GetPoliciesForDependency(const model::Dependency& dep) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetPoliciesForDependency")) return plovet::Fail(Error("GetPoliciesForDependency"));
    std::vector<std::string> out;
    for (const auto& [id, p] : policies_) {
      for (const auto& d : p.Dependencies) {
        if (d.Namespace == dep.Namespace && d.Path == dep.Path) {
          out.push_back(id);
          // One match is enough; without the break, a policy holding the same dependency twice
          // would be listed twice.
          break;
        }
      }
    }
    return out;
  }
  Result<model::Policy> GetPolicy(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetPolicy")) return plovet::Fail(Error("GetPolicy"));
    auto it = policies_.find(id);
    if (it == policies_.end()) return plovet::Fail(notFound());
    return it->second;
  }
  Result<model::Schedule> GetSchedule(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetSchedule")) return plovet::Fail(Error("GetSchedule"));
    for (const auto& s : schedules_) {
      if (s.ID == id) return s;
    }
    return plovet::Fail(notFound());
  }
  // Matches on context and policy, not on the application's ID, so schedules are still found after
  // the application got a new ID.
  Result<std::vector<model::Schedule>> GetSchedulesForApp(const model::Application& app) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetSchedulesForApp")) return plovet::Fail(Error("GetSchedulesForApp"));
    std::vector<model::Schedule> out;
    for (const auto& s : schedules_) {
      if (s.ContextID == app.ContextID && s.PolicyID == app.PolicyID) out.push_back(s);
    }
    return out;
  }
  // Here the application ID is the key, so tasks stored under an earlier ID are not found with the
  // new one.
  Result<std::vector<model::Task>> GetTasksForApp(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetTasksForApp")) return plovet::Fail(Error("GetTasksForApp"));
    std::vector<model::Task> out;
    for (const auto& t : tasks_) {
      if (t.ApplicationID == id) out.push_back(t);
    }
    return out;
  }
  Result<std::vector<model::Task>> GetTasksForSchedule(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (failing_.contains("GetTasksForSchedule")) return plovet::Fail(Error("GetTasksForSchedule"));
    std::vector<model::Task> out;
    for (const auto& t : tasks_) {
      if (t.ScheduleID == id) out.push_back(t);
    }
    return out;
  }
  Result<bool> IsEmpty() override {
    std::lock_guard lock(mu_);
    return apps_.empty();
  }
  Result<std::vector<model::Application>> ListApplications() override {
    return many("ListApplications", [](const model::Application&) { return true; });
  }
  // Follows the map, so policies come in ascending id order whatever order they were added in.
  Result<std::vector<model::Policy>> ListPolicies() override {
    std::lock_guard lock(mu_);
    std::vector<model::Policy> out;
    for (const auto& [id, p] : policies_) out.push_back(p);
    return out;
  }
  Result<std::vector<model::Schedule>> ListSchedules() override {
    std::lock_guard lock(mu_);
    return schedules_;
  }
  Result<std::vector<model::Task>> ListTasks() override {
    std::lock_guard lock(mu_);
    if (failing_.contains("ListTasks")) return plovet::Fail(Error("ListTasks"));
    return tasks_;
  }
  Error UpdateApplication(const model::Application& app) override {
    return write("UpdateApplication", [&] {
      for (auto& a : apps_) {
        if (a.Identity() != app.Identity()) continue;
        // The flag only rises here: a stored true survives an update that carries false. Lowering
        // it takes ClearEverDeployed. The remaining fields, ID included, are taken from the new
        // record.
        const bool ever = a.EverDeployed || app.EverDeployed;
        a = app;
        a.EverDeployed = ever;
      }
    });
  }
  Error ClearEverDeployed(const model::Application& app) override {
    return write("ClearEverDeployed", [&] {
      for (auto& a : apps_) {
        if (a.Identity() == app.Identity()) a.EverDeployed = false;
      }
    });
  }
  // An unknown id is left out rather than inserted; the call still succeeds and counts as a write.
  Error UpdatePolicy(const model::Policy& policy) override {
    return write("UpdatePolicy", [&] {
      if (policies_.contains(policy.ID)) policies_[policy.ID] = policy;
    });
  }
  Error UpdateSchedule(const model::Schedule& schedule) override {
    return write("UpdateSchedule", [&] {
      for (auto& s : schedules_) {
        if (s.ID == schedule.ID) s = schedule;
      }
    });
  }

  // Test views.
  std::vector<model::Application> Apps() {
    std::lock_guard lock(mu_);
    return apps_;
  }
  std::vector<model::Schedule> Schedules() {
    std::lock_guard lock(mu_);
    return schedules_;
  }
  std::vector<model::Task> Tasks() {
    std::lock_guard lock(mu_);
    return tasks_;
  }
  bool HasPolicy(const std::string& id) {
    std::lock_guard lock(mu_);
    return policies_.contains(id);
  }

 private:
  static const Error& notFound() { return storage::ErrEntityNotFound(); }
  // Runs `change` with the mutex held, so a change must work on the members directly: calling a
  // public method from it would lock the same mutex twice.
  Error write(const std::string& op, const std::function<void()>& change) {
    std::lock_guard lock(mu_);
    // Tested before the cut, so a named failure does not use up one of the writes left.
    if (failing_.contains(op)) return Error(op);
    // The counter stops at zero and stays there, which keeps later writes failing too. A negative
    // value skips both this test and the decrement.
    if (writesLeft_ == 0) return Error("process killed before " + op);
    if (writesLeft_ > 0) --writesLeft_;
    ++writes_;
    change();
    return {};
  }
  template <class T, class Pred>
  Result<T> one(const std::string& op, Pred pred) {
    // `pred` runs under the lock, so it may look only at the row it is given. The first match in
    // insertion order wins, and no match is reported as not found.
    std::lock_guard lock(mu_);
    if (failing_.contains(op)) return plovet::Fail(Error(op));
    for (const auto& a : apps_) {
      if (pred(a)) return a;
    }
    return plovet::Fail(notFound());
  }
  // Unlike one(), no match is a success with an empty list.
  template <class Pred>
  Result<std::vector<model::Application>> many(const std::string& op, Pred pred) {
    std::lock_guard lock(mu_);
    if (failing_.contains(op)) return plovet::Fail(Error(op));
    std::vector<model::Application> out;
    for (const auto& a : apps_) {
      if (pred(a)) out.push_back(a);
    }
    return out;
  }

  std::mutex mu_;
  std::set<std::string> failing_;
  // Negative means no limit; zero or more is the number of writes that may still succeed.
  int writesLeft_ = -1;
  int writes_ = 0;
  std::vector<model::Application> apps_;
  std::map<std::string, model::Policy> policies_;
  std::vector<model::Schedule> schedules_;
  std::vector<model::Task> tasks_;
};

}  // namespace plovet::manager::pushtest
