#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/application.h"
#include "model/policy.h"
#include "model/schedule.h"

namespace plovet::storage {

// The error of a single-row read that matched no row ("entity not found"); compare by identity.
const Error& ErrEntityNotFound();

// Storage is the one interface through which the manager and its helpers read and write local state:
// applications with their deployment status, policies with their external dependencies, schedules and
// tasks. Implementations are safe for concurrent calls from several threads; each write is atomic,
// but a caller's read-modify-write sequence is not protected.
class Storage {
 public:
  virtual ~Storage() = default;

  virtual Error AddApplication(const model::Application& app) = 0;
  virtual Error AddPolicy(const model::Policy& policy) = 0;
  virtual Error AddSchedule(const model::Schedule& schedule) = 0;
  virtual Error AddTask(const model::Task& task) = 0;
  virtual Error DeleteApplication(const model::Application& app) = 0;
  virtual Error DeletePolicy(const std::string& policy_id) = 0;
  virtual Error DeleteSchedule(const std::string& schedule_id) = 0;
  virtual Error DeleteTask(const std::string& task_id) = 0;
  virtual Result<model::Application> FindApplication(const std::string& policy_id, const std::string& context_id) = 0;
  virtual Result<model::Application> GetApplicationByID(const std::string& app_id) = 0;
  virtual Result<std::vector<model::Application>> GetApplicationsByPolicyID(const std::string& policy_id) = 0;
  virtual Result<std::vector<model::Application>> GetApplicationsByStatus(model::ApplicationStatus status) = 0;
  // Applications to remove without revocation, to delete, to update and to add, in that order.
  virtual Result<std::vector<model::Application>> GetApplicationsForDeployment() = 0;
  // The policy's dependency paths grouped by namespace.
  virtual Result<std::map<std::string, std::vector<std::string>>> GetDependenciesForPolicy(
      const std::string& policy_id) = 0;
  virtual Result<std::vector<std::string>> GetPoliciesForDependency(const model::Dependency& dep) = 0;
  virtual Result<model::Policy> GetPolicy(const std::string& policy_id) = 0;
  virtual Result<model::Schedule> GetSchedule(const std::string& schedule_id) = 0;
  virtual Result<std::vector<model::Schedule>> GetSchedulesForApp(const model::Application& app) = 0;
  virtual Result<std::vector<model::Task>> GetTasksForApp(const std::string& app_id) = 0;
  virtual Result<std::vector<model::Task>> GetTasksForSchedule(const std::string& schedule_id) = 0;
  virtual Result<bool> IsEmpty() = 0;
  virtual Result<std::vector<model::Application>> ListApplications() = 0;
  virtual Result<std::vector<model::Policy>> ListPolicies() = 0;
  // Every stored application as a summary: its ID, ContextID, PolicyID, Status, SequenceID and
  // EverDeployed, without its document (JSON left empty) and without the fields that only the
  // document holds (a storage may fill them too). For the reads that need no more, such as the
  // pull's listing and the used-feature deduction; where the storage can, it reads the columns
  // alone and parses no document. A record read this way must not be written back as it is.
  virtual Result<std::vector<model::Application>> ListApplicationSummaries() {
    Result<std::vector<model::Application>> all = ListApplications();
    if (all) {
      for (model::Application& app : *all) std::string().swap(app.JSON);
    }
    return all;
  }
  // Hands every stored policy to `each`, one at a time, so that a reader that keeps less than the
  // whole record never holds all documents at once (where the storage can). The first error, of
  // the read or of `each`, ends the walk and is returned. `each` runs with the storage unlocked and
  // may use it; a policy written during the walk may or may not be handed out.
  virtual Error ForEachPolicy(const std::function<Error(model::Policy&&)>& each) {
    Result<std::vector<model::Policy>> all = ListPolicies();
    if (!all) return all.error();
    for (model::Policy& policy : *all) {
      if (Error err = each(std::move(policy))) return err;
    }
    return {};
  }
  // How many applications have each status number (only the numbers that occur).
  virtual Result<std::map<int, int64_t>> CountApplicationsByStatus() {
    Result<std::vector<model::Application>> all = ListApplicationSummaries();
    if (!all) return Fail(all.error());
    std::map<int, int64_t> counts;
    for (const model::Application& app : *all) ++counts[static_cast<int>(app.Status)];
    return counts;
  }
  virtual Result<std::vector<model::Schedule>> ListSchedules() = 0;
  virtual Result<std::vector<model::Task>> ListTasks() = 0;
  // Selects the row by (ContextID, PolicyID); ever_deployed only rises.
  virtual Error UpdateApplication(const model::Application& app) = 0;
  // Clears ever_deployed of the row of (ContextID, PolicyID), for a first deployment that no unit
  // took after all; a missing row changes nothing.
  virtual Error ClearEverDeployed(const model::Application& app) = 0;
  // Replaces the policy's dependency rows with exactly its dependencies.
  virtual Error UpdatePolicy(const model::Policy& policy) = 0;
  virtual Error UpdateSchedule(const model::Schedule& schedule) = 0;
};

}  // namespace plovet::storage
