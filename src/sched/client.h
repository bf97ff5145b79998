#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "gateways/transport.h"
#include "gateways/units/client.h"
#include "log/logger.h"
#include "sched/ltm_records.h"
#include "sched/policy_scheduling_client.h"
#include "sched/universal_schedule.h"

namespace plovet::sched {

// The path of the agent's local task manager, behind the agent core.
inline constexpr char kTaskManagerTasksPath[] = "/api/task_manager/v2/tasks";
// Whom the tasks of a fired schedule are started by.
inline constexpr char kStartedBySchedule[] = "BY_SCHEDULE";

// The detail of a task creation that stopped part way: the ids of the tasks created before.
struct CreatedTasks final : Error::Detail {
  explicit CreatedTasks(std::vector<std::string> ids) : IDs(std::move(ids)) {}
  std::vector<std::string> IDs;
};

// ScheduledPolicyChecker tells which policies count as scheduled for runs on demand.
class ScheduledPolicyChecker {
 public:
  virtual ~ScheduledPolicyChecker() = default;
  virtual bool IsPolicyScheduledBuiltin(const model::Policy& policy) = 0;
  virtual bool IsPolicyScheduledCustom(const model::Policy& policy) = 0;
};

// Every policy is a built-in scheduled one; none is custom.
class DefaultScheduledPolicyHandler final : public ScheduledPolicyChecker {
 public:
  bool IsPolicyScheduledBuiltin(const model::Policy&) override { return true; }
  bool IsPolicyScheduledCustom(const model::Policy&) override { return false; }
};

// Client is the policy scheduling client: it tells scheduled policy types from continuous ones,
// gets a scheduled policy's schedules from its component units and hands them to the executor of
// its type, and runs a policy through the agent's task manager (task definitions from the units,
// posted as tasks, cancelled and polled). Nothing in it changes after NewClient (set
// ScheduledPolicyHandler before sharing it), so the manager's loop and the local API handlers
// call it at the same time.
class Client final : public PolicySchedulingClient {
 public:
  Client(std::shared_ptr<gateways::RetryableTransport> orvaneClient,
         std::shared_ptr<gateways::units::UnitsClient> unitsClient, std::string agentID,
         std::shared_ptr<SchedulerObject> localScheduler, std::shared_ptr<const log::Logger> logger,
         config::PolicyMapping policyMapping, std::vector<std::string> schedPolicies);

  PolicyTemp PolicyGetTemp(const std::string& policyType) override;
  bool IsPolicyScheduledBuiltin(const model::Policy& policy) override;
  bool IsPolicyScheduledCustom(const model::Policy& policy) override;
  // The router's executor for the type when the scheduler is a Router, else the scheduler itself.
  std::shared_ptr<SchedulerObject> GetSchedulerObject(const std::string& policyType) override;
  std::shared_ptr<SchedulerObject> LocalScheduler() override;

  // One schedule per unit answer, each under a fresh upper-case UUID. A failure part way leaves
  // the schedules already made with their executors and returns none of them.
  Result<std::vector<model::Schedule>> PolicySchedule(const model::Application& application,
                                                       const model::Policy& policy) override;
  Error PolicyCancelSchedule(const std::string& policyType, const std::string& scheduleID) override;
  Error PolicyCompleteSchedule(const std::string& scheduleID) override;

  // On a failure while posting, the error carries the ids of the tasks already created
  // (CreatedTasks).
  Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application& application,
                                                          const model::Policy& policy,
                                                          const std::string& contextName) override;
  Result<std::vector<std::string>> PolicySetTaskUser(const model::Application& application,
                                                      const model::Policy& policy, const std::string& tag,
                                                      const std::string& sessionName,
                                                      const std::string& sessionLogin,
                                                      const std::string& contextName) override;
  Error PolicyCancelTask(const std::string& taskID) override;
  // Asks in groups of at most 8 ids; the ids whose state is exactly "completed", in answer order.
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) override;

  std::shared_ptr<ScheduledPolicyChecker> ScheduledPolicyHandler = std::make_shared<DefaultScheduledPolicyHandler>();

 private:
  struct Gathered {
    std::vector<ltm::TaskDef> defs;
    Error err;
  };

  Result<std::vector<UniversalSchedule>> getSchedulesFromUnit(const model::Application& application,
                                                              const model::Policy& policy);
  Result<std::optional<model::Schedule>> applySchedule(const UniversalSchedule& schedule,
                                                       const model::Application& application);
  std::optional<std::vector<config::ComponentUri>> componentURIs(const std::string& policyType) const;
  Gathered getTasksFromUnit(const std::string& tag, const std::string& startedBy, const std::string& contextName,
                            const model::Application& application, const model::Policy& policy);
  Result<std::vector<std::string>> runTasks(const std::string& tag, const std::string& startedBy, const std::string& contextName,
                   const model::Application& application, const model::Policy& policy);
  Result<std::vector<std::string>> ltmExecute(const std::vector<ltm::TaskDef>& defs);
  Error ltmCancel(const std::string& taskID);
  Result<std::vector<ltm::Task>> ltmPoll(const std::vector<std::string>& taskIDs, std::string& firstTask);

  std::shared_ptr<const log::Logger> logger;
  std::shared_ptr<gateways::RetryableTransport> orvaneClient;
  std::shared_ptr<gateways::units::UnitsClient> unitsClient;
  config::PolicyMapping policyMapping;
  std::string agentID;
  std::vector<std::string> schedPolicies;
  std::shared_ptr<SchedulerObject> localScheduler;
};

// Builds the client and logs "schedv1: Initialized Sched client" with the scheduled patterns.
std::shared_ptr<Client> NewClient(std::shared_ptr<gateways::RetryableTransport> orvaneClient,
                                  std::shared_ptr<gateways::units::UnitsClient> unitsClient, std::string agentID,
                                  std::shared_ptr<SchedulerObject> localScheduler,
                                  std::shared_ptr<const log::Logger> logger, config::PolicyMapping policyMapping,
                                  std::vector<std::string> schedPolicies);

}  // namespace plovet::sched
