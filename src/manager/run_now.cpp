#include <string>
#include <utility>
#include <vector>

#include "base/bounded_text.h"
#include "manager/go_format.h"
#include "manager/manager.h"

namespace plovet::manager {

namespace {

// The run's own records: each carries the request it serves.
class runLogger {
 public:
  runLogger(const log::Logger& logger, const runNowParams& request)
      : logger_(logger),
        fields_{log::Str("proc", "RunNow"),
                log::Str("param.policy_id", BoundedText(request.policyID)),
                log::Str("param.state", BoundedText(request.state)),
                log::Str("param.arg", BoundedText(request.arg)),
                log::Str("param.session_name", BoundedText(request.sessionName)),
                log::Str("param.session_login", BoundedText(request.sessionLogin))} {}

  void Log(log::Level level, std::string_view msg, std::vector<log::Field> more = {}) const {
    std::vector<log::Field> all = fields_;
    for (log::Field& field : more) all.push_back(std::move(field));
    logger_.Log(level, msg, all);
  }

 private:
  const log::Logger& logger_;
  std::vector<log::Field> fields_;
};

constexpr char kRunningState[] = "running";

}  // namespace

// Brings the policy and its applications for the requested contexts up to date with POLM, then
// runs it: a continuous policy (or one with custom schedules) is deployed and its units told to
// run it; a policy with built-in schedules is started or stopped through the task manager.
Error Manager::run(const std::string& policyID, const std::vector<std::string>& contextIDs, const std::string& tag,
                   const std::string& state, const std::string& arg, const std::string& sessionName,
                   const std::string& sessionLogin) {
  const runNowParams request{policyID, contextIDs, tag, state, arg, sessionName, sessionLogin};
  const runLogger runLog(*logger, request);
  runLog.Log(log::Level::Info, "Started");
  // The request comes from outside: its texts are quoted bounded.
  const std::string shownPolicyID = BoundedText(policyID);

  auto [policy, fetchErr] = fetchOrUpdatePolicy(policyID);
  if (fetchErr) {
    return Error::Wrap("couldn't update fetch or update policy " + shownPolicyID + " (" + fetchErr.message() + ")",
                       fetchErr);
  }
  Result<Difference> diff = getDifferenceOnePolicy(policyID, contextIDs);
  if (!diff) {
    return Error::Wrap("couldn't get difference for policy " + shownPolicyID + " [" + BoundedText(GoList(contextIDs)) +
                           "]: " + diff.error().message(),
                       diff.error());
  }
  // Copies: the run below works on the lists as POLM gave them.
  if (Error err = applyDifference(diff->toAdd, diff->toRemove, diff->toUpdate)) {
    return Error::Wrap("couldn't toAdd, toRemove, toUpdate apps, policy " + shownPolicyID + " (" + err.message() + ")",
                       err);
  }

  // A policy that POLM disabled is not run: the pull above has marked its applications for
  // revocation, and deploying it now would undo that.
  if (!policy.Enabled) {
    return Error::Wrap("couldn't update fetch or update policy " + shownPolicyID + " (" + ErrPolicyIsDisabled().message() +
                           ")",
                       ErrPolicyIsDisabled());
  }

  // POLM's records, as it listed them: what the pull stored for them does not matter here.
  std::vector<model::Application> candidates = std::move(diff->toAdd);
  for (model::Application& application : diff->toUpdate) candidates.push_back(std::move(application));

  // Without a scheduling client every policy type runs continuously.
  const PolicyTemp temp = schedClient != nullptr ? schedClient->PolicyGetTemp(policy.Type) : PolicyTemp::Continuous;
  const bool custom = schedClient != nullptr && schedClient->IsPolicyScheduledCustom(policy);
  runLog.Log(log::Level::Info, "Policy Schedule Type", {log::Str("type", std::string(sched::String(temp)))});

  // An application that the pull above could not store would be deployed or started with nothing
  // left to track, report or revoke it: the run fails before anything is sent.
  if (temp == PolicyTemp::Continuous || custom || state == kRunningState) {
    for (const model::Application& application : candidates) {
      Result<model::Application> stored = storage->FindApplication(application.PolicyID, application.ContextID);
      if (stored) continue;
      const std::string reason = stored.error().Has(storage::ErrEntityNotFound())
                                     ? "it could not be stored locally"
                                     : "its local record cannot be read: " + stored.error().message();
      runLog.Log(log::Level::Error, "Failed", {log::Err(stored.error())});
      return Error::Wrap("running app " + application.ID + " failed (" + reason + ")", stored.error());
    }
  }

  if (temp == PolicyTemp::Continuous || custom) {
    std::vector<std::string> contexts;
    for (model::Application& application : candidates) {
      contexts.push_back(application.ContextID);
      if (Error err = deployPolicyApplicationAndUpdateState(application, policy)) {
        handleDeployErr(err, application, "RunNow", policy);
        historyDeployFailure(application, err);
        return Error::Wrap("running app " + application.ID + " failed (" + err.message() + ")", err);
      }
      historyEvent("deployed", application);
    }
    if (Error err = unitsClient->Run(policy, contexts, tag, state, arg, sessionName, sessionLogin)) {
      runLog.Log(log::Level::Error, "Failed", {log::Err(err)});
      return err;
    }
  } else {
    for (model::Application& application : candidates) {
      if (state != kRunningState) {
        if (Error err = stopScheduledBuiltinApp(application)) return err;
        continue;
      }
      Result<bool> running = tasksForAppExist(application);
      if (!running) return running.error();
      // Its earlier run has not completed yet: a second one would run beside it.
      if (*running) continue;
      if (Error err = unitsClient->Validate(application, policy)) {
        return Error::Wrap("valication with unit failed app " + application.ID + " policy " + policy.ID + ": " +
                               err.message(),
                           err);
      }
      if (Error err = runScheduledBuiltinAppNow(application, request, policy)) {
        return Error::Wrap("running app " + application.ID + " failed: " + err.message(), err);
      }
    }
  }

  ReportNow();
  runLog.Log(log::Level::Info, "Successfully completed");
  return {};
}

// Cancels every recorded task of the application in the task manager and forgets it.
Error Manager::stopScheduledBuiltinApp(const model::Application& application) {
  Result<std::vector<model::Task>> tasks = storage->GetTasksForApp(application.ID);
  if (!tasks) {
    return Error::Wrap(
        "failed to get tasks for app " + application.ID + " from storage: " + tasks.error().message(), tasks.error());
  }
  for (const model::Task& task : *tasks) {
    Error err = schedClient->PolicyCancelTask(task.ID);
    if (!err) err = storage->DeleteTask(task.ID);
    if (err) {
      return Error::Wrap("failed to cancel task " + task.ID + " for app " + application.ID + ": " + err.message(),
                         err);
    }
  }
  return {};
}

// Starts the policy's tasks for the application as the session's user, records them without a
// schedule and stores the application as deployed.
Error Manager::runScheduledBuiltinAppNow(model::Application& application, const runNowParams& request,
                                         const model::Policy& policy) {
  Result<gateways::wkr::Resource> resource =
      wkrClient != nullptr ? wkrClient->GetWKRResource(false)
                           : Result<gateways::wkr::Resource>(Fail(Error("no resource client")));
  if (!resource) {
    return Error::Wrap("failed to get WKR resource: " + resource.error().message(), resource.error());
  }
  Result<std::vector<std::string>> taskIDs = schedClient->PolicySetTaskUser(
      application, policy, request.tag, request.sessionName, request.sessionLogin, resource->Title);
  if (!taskIDs) {
    return Error::Wrap("failed to set task on execution " + application.String() + ": " + taskIDs.error().message(),
                       taskIDs.error());
  }
  for (const std::string& taskID : *taskIDs) {
    if (Error err = storage->AddTask(model::Task{taskID, "", application.ID})) {
      return Error::Wrap(
          "failed to save task " + taskID + " to database for app " + application.ID + ": " + err.message(), err);
    }
  }
  application.Status = model::ApplicationStatus::Deployed;
  application.EverDeployed = true;
  if (Error err = storage->UpdateApplication(application)) {
    return Error::Wrap("failed to update applications: " + err.message(), err);
  }
  return {};
}

}  // namespace plovet::manager
