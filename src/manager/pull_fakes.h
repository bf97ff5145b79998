/*
 * Replaces storage, POLM, the update controller, the dependency cachers and the scheduling client
 * with plain in-memory data. A test fills the fields, runs the manager, then reads the results
 * back: rows show the end state, and the recording lists show what was asked. Failures are set up
 * through error fields or through sets of names and paths. Many operations outside the pull return
 * an error, so a new reliance on one shows up. Storage and cacher each have their own mutex for
 * what concurrent dependency tasks share.
 */
#pragma once

// Fakes of the pull's collaborators, for tests.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gateways/polm/client.h"
#include "deps/dependency_cacher.h"
#include "manager/manager.h"
#include "manager/sched_client.h"
#include "gateways/updatectrl/client.h"
#include "storage/storage.h"

namespace plovet::manager::pull_testing {

// An in-memory storage with the row semantics of the database: applications found by
// (context, policy), ever_deployed only rising, dependency rows replaced with the policy. Any
// operation can be made to fail by name.
class FakeStorage final : public storage::Storage {
 public:
  // Tests can read and fill the row vectors directly; rows put in this way skip the uniqueness
  // checks, the failure settings and the call record.
  std::vector<model::Application> apps;
  std::vector<model::Policy> policies;
  std::vector<model::Task> tasks;
  std::set<std::string> failing;  // operation names
  // Fails the named operation for this application id or policy id only.
  std::map<std::string, std::string> failingFor;
  // Names of the operations in call order, failed ones included. AddTask, IsEmpty and the
  // operations that return unused() are missing from it, because they do not go through fail().
  std::vector<std::string> calls;

  // Takes the context first, the reverse of FindApplication; both are strings, so a swap compiles.
  // The pointer leads into apps and must not be kept once that vector grows or loses rows.
  const model::Application* App(const std::string& contextID, const std::string& policyID) const {
    for (const auto& a : apps) {
      if (a.ContextID == contextID && a.PolicyID == policyID) return &a;
    }
    return nullptr;
  }
  const model::Policy* Pol(const std::string& id) const {
    for (const auto& p : policies) {
      if (p.ID == id) return &p;
    }
    return nullptr;
  }

  // Only the id must be unique. A second row with the same context and policy under a new id is
  // accepted, and App() then returns the earlier of the two.
  Error AddApplication(const model::Application& app) override {
    if (Error e = fail("AddApplication", app.ID)) return e;
    for (const auto& a : apps) {
      if (a.ID == app.ID) return Error("UNIQUE constraint failed: applications.id");
    }
    apps.push_back(app);
    return {};
  }
  Error AddPolicy(const model::Policy& policy) override {
    if (Error e = fail("AddPolicy", policy.ID)) return e;
    if (Pol(policy.ID) != nullptr) return Error("UNIQUE constraint failed: policies.id");
    policies.push_back(policy);
    return {};
  }
  Error AddSchedule(const model::Schedule&) override { return unused(); }
  Error AddTask(const model::Task& task) override {
    tasks.push_back(task);
    return {};
  }
  Error DeleteApplication(const model::Application&) override { return unused(); }
  Error DeletePolicy(const std::string&) override { return unused(); }
  Error DeleteSchedule(const std::string&) override { return unused(); }
  // An id with no row still gives success, as erase_if then removes nothing.
  Error DeleteTask(const std::string& id) override {
    if (Error e = fail("DeleteTask", id)) return e;
    std::erase_if(tasks, [&](const model::Task& t) { return t.ID == id; });
    return {};
  }
  // A failure set through failingFor is matched against the policy id here, not the context.
  Result<model::Application> FindApplication(const std::string& policyID, const std::string& contextID) override {
    if (Error e = fail("FindApplication", policyID)) return Fail(e);
    const model::Application* a = App(contextID, policyID);
    if (a == nullptr) return Fail(storage::ErrEntityNotFound());
    return *a;
  }
  Result<model::Application> GetApplicationByID(const std::string& id) override {
    if (Error e = fail("GetApplicationByID", id)) return Fail(e);
    for (const auto& a : apps) {
      if (a.ID == id) return a;
    }
    return Fail(storage::ErrEntityNotFound());
  }
  // No match gives an empty list and no error, unlike the single-row lookups, which answer
  // ErrEntityNotFound.
  Result<std::vector<model::Application>> GetApplicationsByPolicyID(const std::string& policyID) override {
    if (Error e = fail("GetApplicationsByPolicyID", policyID)) return Fail(e);
    std::vector<model::Application> out;
    for (const auto& a : apps) {
      if (a.PolicyID == policyID) out.push_back(a);
    }
    return out;
  }
  // The failingFor key is the status text from model::String, so one status can fail while the
  // others still answer.
  Result<std::vector<model::Application>> GetApplicationsByStatus(model::ApplicationStatus status) override {
    if (Error e = fail("GetApplicationsByStatus", model::String(status))) return Fail(e);
    std::vector<model::Application> out;
    for (const auto& a : apps) {
      if (a.Status == status) out.push_back(a);
    }
    return out;
  }
  Result<std::vector<model::Application>> GetApplicationsForDeployment() override { return Fail(unused()); }
  Result<std::map<std::string, std::vector<std::string>>> GetDependenciesForPolicy(const std::string&) override {
    return Fail(unused());
  }
  Result<std::vector<std::string>> GetPoliciesForDependency(const model::Dependency& dep) override {
    if (Error e = fail("GetPoliciesForDependency", dep.Path)) return Fail(e);
    // Taken only after fail() has returned and released mu_: the mutex is not recursive, so
    // holding it across that call would deadlock.
    std::lock_guard lock(mu_);  // called from one task per dependency
    std::vector<std::string> out;
    for (const auto& p : policies) {
      for (const auto& d : p.Dependencies) {
        if (d.Namespace == dep.Namespace && d.Path == dep.Path) {
          out.push_back(p.ID);
          // One match is enough; without the break a policy listing the dependency twice would be
          // returned twice.
          break;
        }
      }
    }
    return out;
  }
  Result<model::Policy> GetPolicy(const std::string& id) override {
    if (Error e = fail("GetPolicy", id)) return Fail(e);
    const model::Policy* p = Pol(id);
    if (p == nullptr) return Fail(storage::ErrEntityNotFound());
    return *p;
  }
  Result<model::Schedule> GetSchedule(const std::string&) override { return Fail(unused()); }
  Result<std::vector<model::Schedule>> GetSchedulesForApp(const model::Application&) override {
    return Fail(unused());
  }
  Result<std::vector<model::Task>> GetTasksForApp(const std::string&) override { return Fail(unused()); }
  Result<std::vector<model::Task>> GetTasksForSchedule(const std::string&) override { return Fail(unused()); }
  // Looks at applications alone: leftover policies or tasks do not count.
  Result<bool> IsEmpty() override { return apps.empty(); }
  Result<std::vector<model::Application>> ListApplications() override {
    if (Error e = fail("ListApplications", "")) return Fail(e);
    return apps;
  }
  Result<std::vector<model::Policy>> ListPolicies() override {
    if (Error e = fail("ListPolicies", "")) return Fail(e);
    return policies;
  }
  Result<std::vector<model::Schedule>> ListSchedules() override { return Fail(unused()); }
  Result<std::vector<model::Task>> ListTasks() override {
    if (Error e = fail("ListTasks", "")) return Fail(e);
    return tasks;
  }
  // Finds the row by context and policy, not by id, so row a1 takes the id a2 when an application
  // with the same pair arrives under that id. No matching row means nothing changes, yet the
  // result is success.
  Error UpdateApplication(const model::Application& app) override {
    if (Error e = fail("UpdateApplication", app.ID)) return e;
    for (auto& a : apps) {
      if (a.ContextID == app.ContextID && a.PolicyID == app.PolicyID) {
        // Worked out before the assignment overwrites the old flag: stored true with an incoming
        // false stays true.
        const bool ever = a.EverDeployed || app.EverDeployed;
        a = app;
        a.EverDeployed = ever;
      }
    }
    return {};
  }
  // Replaces the whole policy, dependencies included, so GetPoliciesForDependency stops finding it
  // under a path the new one lacks. An unknown id changes nothing and still succeeds.
  Error UpdatePolicy(const model::Policy& policy) override {
    if (Error e = fail("UpdatePolicy", policy.ID)) return e;
    for (auto& p : policies) {
      if (p.ID == policy.ID) p = policy;
    }
    return {};
  }
  Error UpdateSchedule(const model::Schedule&) override { return unused(); }
  Error ClearEverDeployed(const model::Application&) override { return unused(); }

 private:
  // Records the call before the failure checks. A name in failing fails whatever the key;
  // failingFor holds one key per operation, so UpdateApplication mapped to a2 lets a1 through and
  // gives "UpdateApplication failed for a2".
  Error fail(const std::string& op, const std::string& key) {
    std::lock_guard lock(mu_);  // dependency tasks call in from several threads
    calls.push_back(op);
    if (failing.contains(op)) return Error(op + " failed: disk I/O error");
    auto it = failingFor.find(op);
    if (it != failingFor.end() && it->second == key) return Error(op + " failed for " + key);
    return {};
  }
  static Error unused() { return Error("not used by the pull"); }
  std::mutex mu_;
};

// POLM with fixed answers; records the policy ids asked for.
class FakePolm final : public gateways::polm::PolicyManagerClient {
 public:
  std::vector<model::Application> apps;
  std::map<std::string, model::Policy> policies;
  // Fails both list calls; GetPolicies has its own error, so the pull can be stopped at either
  // request.
  Error listError;
  Error policiesError;
  std::vector<std::vector<std::string>> policyRequests;

  Result<std::vector<model::Application>> ListApplications() override {
    if (listError) return Fail(listError);
    return apps;
  }
  // Keeps the applications of this policy whose context is listed; an empty contextIDs gives an
  // empty result, not all contexts.
  Result<std::vector<model::Application>> ListApplicationsForPolicy(const std::string& policyID,
                                                                    const std::vector<std::string>& contextIDs) override {
    if (listError) return Fail(listError);
    std::vector<model::Application> out;
    for (const auto& a : apps) {
      if (a.PolicyID == policyID && std::count(contextIDs.begin(), contextIDs.end(), a.ContextID) > 0) {
        out.push_back(a);
      }
    }
    return out;
  }
  Result<std::map<std::string, model::Policy>> GetPolicies(const std::vector<std::string>& ids) override {
    // Recorded before the error check, so a failed request is seen too.
    policyRequests.push_back(ids);
    if (policiesError) return Fail(policiesError);
    std::map<std::string, model::Policy> out;
    for (const auto& id : ids) {
      // Ids without a policy are left out with no error: asking for P1 and P2 when only P1 is set
      // returns P1 alone, and the caller has to notice the gap.
      auto it = policies.find(id);
      if (it != policies.end()) out.emplace(id, it->second);
    }
    return out;
  }
  Error PatchApplications(const std::string&, const std::string&, model::ApplicationStatus, int64_t,
                          const std::optional<Time>&, const std::vector<errors::Error>&) override {
    return Error("not used by the pull");
  }
};

// An update controller that answers with the set replies and records the requests.
class FakeUpdateClient final : public gateways::updatectrl::UpdateController {
 public:
  // Both replies default to Done with the other two members empty. The reply set here answers each
  // call until a test changes it, whatever features were asked for.
  FeatureChange installReply{OperationStatus::Done, {}, {}};
  FeatureChange removeReply{OperationStatus::Done, {}, {}};
  Error invalidateError;
  std::vector<std::vector<std::string>> installs;
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> removals;
  std::vector<std::vector<std::string>> invalidations;

  FeatureChange Install(const std::vector<std::string>& features) override {
    installs.push_back(features);
    return installReply;
  }
  FeatureChange Remove(const std::vector<std::string>& removed, const std::vector<std::string>& current) override {
    removals.emplace_back(removed, current);
    return removeReply;
  }
  Error Invalidate(const std::vector<std::string>& current) override {
    invalidations.push_back(current);
    return invalidateError;
  }
};

// A cacher that fails for the listed paths and records what it cached and removed.
class FakeCacher final : public deps::DependencyCacher {
 public:
  // ns is what DependencyType returns, and it also decides CopiesPerPolicy.
  explicit FakeCacher(std::string ns) : ns_(std::move(ns)) {}
  // Applies to caching and removal alike. The cacher reads it under mu_ but tests fill it without
  // the lock, so set it before tasks can call in.
  std::set<std::string> failingPaths;

  // Records path@policy, so one path cached for two policies gives two entries; a failed path
  // leaves none. The request context plays no part.
  Error CacheDependency(const gateways::RequestContext&, const model::Dependency& dep,
                        const model::Policy& policy) override {
    std::lock_guard lock(mu_);
    if (failingPaths.contains(dep.Path)) return Error("cannot cache " + dep.Path);
    cached_.push_back(dep.Path + "@" + policy.ID);
    return {};
  }
  Error RemoveDependencyFromCache(const gateways::RequestContext&, const model::Dependency& dep,
                                  const model::Policy& policy) override {
    std::lock_guard lock(mu_);
    if (failingPaths.contains(dep.Path)) return Error("cannot remove " + dep.Path);
    removed_.push_back(dep.Path + "@" + policy.ID);
    return {};
  }
  std::string DependencyType() const override { return ns_; }
  // As the service's cachers: credentials are copied once per policy, scripts are shared.
  bool CopiesPerPolicy() const override { return ns_ == "credentials_store"; }
  std::vector<std::string> Cached() {
    std::lock_guard lock(mu_);
    // Sorts a copy, so the result does not depend on the order in which concurrent calls arrived.
    auto out = cached_;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Removed() {
    std::lock_guard lock(mu_);
    auto out = removed_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string ns_;
  std::mutex mu_;
  std::vector<std::string> cached_;
  std::vector<std::string> removed_;
};

// A scheduling client that reports the listed tasks as completed; the pull asks nothing else.
class FakeSchedClient final : public PolicySchedulingClient {
 public:
  // Together with the two checks below, this presents every policy as continuous and unscheduled,
  // whatever is passed in.
  sched::PolicyTemp PolicyGetTemp(const std::string&) override { return sched::PolicyTemp::Continuous; }
  bool IsPolicyScheduledBuiltin(const model::Policy&) override { return false; }
  bool IsPolicyScheduledCustom(const model::Policy&) override { return false; }
  std::shared_ptr<sched::SchedulerObject> GetSchedulerObject(const std::string&) override { return nullptr; }
  std::shared_ptr<sched::SchedulerObject> LocalScheduler() override { return nullptr; }
  Result<std::vector<model::Schedule>> PolicySchedule(const model::Application&, const model::Policy&) override {
    return Fail(Error("not used by the pull"));
  }
  Error PolicyCancelSchedule(const std::string&, const std::string&) override { return Error("not used by the pull"); }
  // Succeeds without leaving a record, while PolicyCancelSchedule and PolicyCancelTask return an
  // error.
  Error PolicyCompleteSchedule(const std::string&) override { return {}; }
  Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application&, const model::Policy&,
                                                         const std::string&) override {
    return Fail(Error("not used by the pull"));
  }
  Result<std::vector<std::string>> PolicySetTaskUser(const model::Application&, const model::Policy&,
                                                     const std::string&, const std::string&, const std::string&,
                                                     const std::string&) override {
    return Fail(Error("not used by the pull"));
  }
  Error PolicyCancelTask(const std::string&) override { return Error("not used by the pull"); }
  std::set<std::string> completed;
  Error error;
  std::vector<std::vector<std::string>> asked;
  // Answers with the asked ids that are in completed, in the order asked: t1, t2, t3 against a set
  // of t1, t3, t9 gives t1, t3. The request is recorded even when error is set.
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& ids) override {
    asked.push_back(ids);
    if (error) return Fail(error);
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (completed.contains(id)) out.push_back(id);
    }
    return out;
  }
};

}  // namespace plovet::manager::pull_testing
