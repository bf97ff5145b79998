#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "manager/deployment_error.h"
#include "manager/manager.h"

namespace plovet::manager {

namespace {

using model::ApplicationStatus;

// Revocations are abandoned, and the row dropped, after this many consecutive failures.
constexpr int kRevokeRetryCap = 5;

// The state that a unit is asked to act on for a waiting status.
std::optional<ApplicationStatus> deployStateOf(ApplicationStatus status) {
  switch (status) {
    case ApplicationStatus::ToAdd:
      return ApplicationStatus::Adding;
    case ApplicationStatus::ToUpdate:
      return ApplicationStatus::Updating;
    case ApplicationStatus::ToDelete:
    // A state is needed here even though this status never reaches a unit: without one,
    // pushApplication would take it for an incorrect status and leave the row in place.
    case ApplicationStatus::ToRemoveWithoutRevokation:
      return ApplicationStatus::Removing;
    // The caller logs such a status and leaves the row alone.
    default:
      return std::nullopt;
  }
}

bool isAddOrUpdate(ApplicationStatus status) {
  return status == ApplicationStatus::ToAdd || status == ApplicationStatus::ToUpdate;
}

// True when a deployment failed before any unit took the policy: the first component refused
// it, or no component serves its type.
bool nothingHeld(const Error& err) {
  if (err.Has(gateways::units::ErrPolicyUnmapped())) return true;
  const auto* rejected = err.As<gateways::units::ErrPolicyRejected>();
  // Other errors, such as a time limit, give false, because a unit may have taken the policy
  // without its answer arriving. A rejection after acceptance also gives false, as an earlier
  // component already holds it.
  return rejected != nullptr && !rejected->afterAcceptance;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps the order of first sight: adding y, x, y gives y, x.
void insertUnique(std::vector<std::string>& list, const std::string& item) {
  if (!contains(list, item)) list.push_back(item);
}

log::Field listField(std::string key, const std::vector<std::string>& items) {
  return log::Json(std::move(key), nlohmann::json(items).dump());
}

// Gives one text per application, such as "ID:N1, ContextID:c12, PolicyID:P6". It builds a string
// for each, so the caller checks the log level first.
log::Field appsField(const std::vector<model::Application>& applications) {
  std::vector<std::string> texts;
  texts.reserve(applications.size());
  for (const model::Application& app : applications) {
    texts.push_back("ID:" + app.ID + ", ContextID:" + app.ContextID + ", PolicyID:" + app.PolicyID);
  }
  return listField("apps", texts);
}

}  // namespace

// What one push gathers over its applications.
struct Manager::pushOutcome {
  // Features missing for any application of this push, without duplicates.
  std::vector<std::string> featuresToInstall;
  // Applications whose rows were left waiting until those features are installed.
  std::vector<std::string> waitingApplicationIDs;
  // Set once an application's result has gone through the record step; it triggers a single report
  // after the loop.
  bool recorded = false;
};

Error Manager::DeployPolicyStateToUnits() {
  // The feature deductions read each stored policy once for the whole push; a document is read
  // only for an application that is deployed or revoked.
  StepCache cache(*storage);
  StepCacheScope scope(stepCache_, cache);

  FeatureLists features = featureOps_ != nullptr ? featureOps_->Lists() : FeatureLists{};
  if (logger->Enabled(log::Level::Debug)) {
    logger->Debug("DeployPolicyStateToUnits",
                  {listField("installedFeatures", features.installedFeatures),
                   listField("availableFeatures", features.availableFeatures),
                   listField("featuresToRemove", features.featuresToRemove),
                   log::Bool("invalidateFeaturesPending", features.invalidateFeaturesPending)});
  }
  if (features.invalidateFeaturesPending) featureOps_->InvalidateInstalledFeatures();

  Result<std::vector<model::Application>> applications = storage->GetApplicationsForDeployment();
  if (!applications) return Error("getting applications from local storage: " + applications.error().message());
  if (applications->empty()) {
    if (featureOps_ != nullptr && !featureOps_->Lists().featuresToRemove.empty()) {
      featureOps_->RequestRemoveUnusedFeatures();
    }
    return {};
  }

  if (logger->Enabled(log::Level::Debug)) logger->Debug("Push: Applications for deployment", {appsField(*applications)});
  pruneDeployBackoff(*applications);
  // Without a trusted view of the features, a missing component cannot be told from a missing
  // feature list, so revocations then always go to the unit.
  bool featuresTrusted = featureOps_ != nullptr;
  if (featureOps_ != nullptr) {
    if (Error err = featureOps_->DeduceInstalledFeaturesFromPolicies()) {
      logger->Error("Push: Could not deduce installed features from applied policies", {log::Err(err)});
      featuresTrusted = false;
    }
  }

  pushOutcome outcome;
  for (model::Application& application : *applications) {
    pushApplication(std::move(application), featuresTrusted, outcome);
    progress();
  }

  if (featureOps_ != nullptr) {
    if (!outcome.featuresToInstall.empty()) {
      featureOps_->InstallFeatures(outcome.featuresToInstall, outcome.waitingApplicationIDs);
    }
    featureOps_->RequestRemoveUnusedFeatures();
  }
  // The report queue takes the request without waiting, or already holds one.
  if (outcome.recorded) ReportNow();
  return {};
}

void Manager::pushApplication(model::Application application, bool featuresTrusted, pushOutcome& outcome) {
  // A copy: the push may delete the stored policy while it still names it.
  Result<model::Policy> found = storage->GetPolicy(application.PolicyID);
  if (!found) {
    logger->Error("Push: Could not get policy from storage",
                  {log::Str("app_id", application.ID), log::Str("policy_id", application.PolicyID),
                   log::Err(found.error())});
    return;
  }
  const model::Policy& policy = *found;
  const ApplicationStatus initial = application.Status;

  auto record = [&] {
    logger->Info("Push: Policy deployed",
                 {log::Str("status", model::String(application.Status)), log::Str("app_id", application.ID),
                  log::Str("policy_type", policy.Type), listField("ls_features", policy.LSFeatures)});
    updateStorageUponAppStatus(application, policy);
    outcome.recorded = true;
    noteRecorded(application, initial);
  };

  // Types served only by features: the pull asks the update controller for them, and no unit
  // holds them, so a revocation is only recorded.
  for (const config::PolicyMappingEntry& entry : policyMapping) {
    if (entry.Pattern != policy.Type) continue;
    bool hasComponent = std::any_of(entry.Units.begin(), entry.Units.end(),
                                    [](const config::ComponentUri& unit) { return !unit.Uri.empty(); });
    if (hasComponent) break;
    if (isAddOrUpdate(application.Status)) return;
    resetDeployBackoff(application.ID);
    record();
    return;
  }

  if (isAddOrUpdate(application.Status) && featureOps_ != nullptr) {
    std::vector<std::string> missing = featureOps_->FeaturesToInstall(policy.LSFeatures);
    if (!missing.empty()) {
      for (const std::string& feature : missing) insertUnique(outcome.featuresToInstall, feature);
      outcome.waitingApplicationIDs.push_back(application.ID);
      return;
    }
  }

  // A never-deployed application may still hold schedules when the push that created them was cut
  // short before it was recorded as deployed: they are revoked too, or they would fire forever.
  if (application.Status == ApplicationStatus::ToUpdate || application.Status == ApplicationStatus::ToDelete ||
      application.Status == ApplicationStatus::ToRemoveWithoutRevokation) {
    // Tried again on the next push.
    if (revokeSchedules(application)) return;
  }

  if (policyGetTemp(policy.Type) == PolicyTemp::Scheduled) {
    if (isAddOrUpdate(application.Status)) {
      if (Error err = createSchedules(application, policy)) {
        application.Status = ApplicationStatus::Error;
        application.DeploymentError =
            NewDeploymentError("ErrSchedulesSync", "Failed to create schedules err: " + err.message());
      }
    }
    // Runs of scheduled types reach the units when their schedules fire.
    record();
    if (application.Status == ApplicationStatus::Error) historyEvent("deploy_failed", application);
    return;
  }

  std::optional<ApplicationStatus> deployState = deployStateOf(application.Status);
  if (!deployState) {
    logger->Warn("Push: Incorrect status given", {log::Str("status", model::String(application.Status))});
    return;
  }
  const bool revocation = application.Status == ApplicationStatus::ToDelete ||
                          application.Status == ApplicationStatus::ToRemoveWithoutRevokation;

  if (revocation && featuresTrusted && componentAbsentForPolicy(policy, featureOps_->Lists())) {
    logger->Info("[DeployPolicyStateToUnits] Target component absent; treating revocation as complete",
                 {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type)});
    resetDeployBackoff(application.ID);
    record();
    return;
  }
  // Never deployed: nothing to revoke on a unit.
  if (application.Status == ApplicationStatus::ToRemoveWithoutRevokation) {
    record();
    return;
  }
  if (deployBackoffActive(application.ID)) {
    logger->Debug("[DeployPolicyStateToUnits] Deploy backoff active, skipping attempt",
                  {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type)});
    return;
  }

  const bool firstDeployment = !revocation && !application.EverDeployed;
  if (firstDeployment) {
    // A unit may take the policy even when its answer never arrives (a time limit, a process
    // killed while waiting, a later component failing): from here on a removal must revoke it.
    application.EverDeployed = true;
    if (Error err = storage->UpdateApplication(application)) {
      logger->Error("Push: Could not update application",
                    {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      return;
    }
  }

  Error err = unitsClient->Deploy(application.ContextID, policy, *deployState);
  if (!err) {
    resetDeployBackoff(application.ID);
    record();
    return;
  }
  if (revocation) {
    if (err.As<gateways::units::ErrUnitUnavailable>() != nullptr) {
      logger->Info("[DeployPolicyStateToUnits] Unit unavailable on revoke; treating as complete",
                   {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      resetDeployBackoff(application.ID);
      record();
      return;
    }
    if (err.Has(gateways::units::ErrPolicyUnmapped())) {
      logger->Info("[DeployPolicyStateToUnits] Policy unmapped on revoke; treating as complete",
                   {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      resetDeployBackoff(application.ID);
      record();
      return;
    }
    const int attempts = registerRevokeFailure(application.ID, policy.Type);
    historyEvent(attempts < kRevokeRetryCap ? "revoke_failed" : "revoke_gave_up", application, err);
    if (attempts < kRevokeRetryCap) {
      notePushFailure(application, PushAction::Revoke, err, deployBackoffRemaining(application.ID));
      return;
    }
    logger->Warn("[DeployPolicyStateToUnits] Giving up on revocation after retry cap; finalizing removal",
                 {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type),
                  log::Int("attempts", attempts), log::Int("cap", kRevokeRetryCap), log::Err(err)});
    resetDeployBackoff(application.ID);
    // Removed without a unit's confirmation: a drop, not a revocation.
    application.Status = ApplicationStatus::ToRemoveWithoutRevokation;
    updateStorageUponAppStatus(application, policy);
    notePushFailure(application, PushAction::Revoke, err, std::nullopt);
    return;
  }

  if (firstDeployment && nothingHeld(err)) {
    // No unit holds the policy: a later removal is a local drop, as for any never-deployed one.
    application.EverDeployed = false;
    if (Error clearErr = storage->ClearEverDeployed(application)) {
      logger->Error("Push: Could not update application",
                    {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(clearErr)});
    }
  }
  recordDeployFailure(err);
  const ApplicationStatus attempted = application.Status;
  handleDeployErr(err, application, "Push", policy);
  if (!singleTryPolicies.contains(application.PolicyType)) {
    registerDeployFailure(application.ID, policy.Type);
    notePushFailure(application, PushAction::Deploy, err, deployBackoffRemaining(application.ID));
    // Tried again later: only a refusal is stored as an error meanwhile, others keep their status.
    model::Application shown = application;
    if (err.As<gateways::units::ErrPolicyRejected>() == nullptr) shown.Status = attempted;
    historyDeployFailure(shown, err);
    return;
  }
  updateStorageUponAppStatus(application, policy);
  if (application.Status == ApplicationStatus::Error) {
    notePushFailure(application, PushAction::Deploy, err, std::nullopt);
    historyDeployFailure(application, err);
  } else {
    noteRecorded(application, initial);
  }
}

void Manager::historyDeployFailure(const model::Application& application, const Error& err) {
  historyEvent(err.As<gateways::units::ErrPolicyRejected>() != nullptr ? "deploy_refused" : "deploy_failed",
               application, err);
}

// True when the policy names features and not one of them is installed or available. With x and y
// named, an installed y is enough for false. A policy without features gives false as well, since
// nothing then shows that its component is gone, and the revocation goes to the unit.
bool Manager::componentAbsentForPolicy(const model::Policy& policy, const FeatureLists& features) const {
  if (policy.LSFeatures.empty()) return false;
  return std::none_of(policy.LSFeatures.begin(), policy.LSFeatures.end(), [&](const std::string& feature) {
    return contains(features.installedFeatures, feature) || contains(features.availableFeatures, feature);
  });
}

// Sorts a failed deployment into three cases and sets the application's status to match. An
// unmapped policy leaves the status alone, a rejection is set and stored here, and any other
// failure is set in memory only, so that the caller decides whether to store it or retry.
void Manager::handleDeployErr(const Error& err, model::Application& application, const std::string& prefix,
                              const model::Policy& policy) {
  if (!err) return;
  auto fields = [&](std::vector<log::Field> more = {}) {
    std::vector<log::Field> all{log::Str("app_id", application.ID), log::Str("policy_id", policy.ID),
                                log::Str("policy_type", policy.Type)};
    for (log::Field& field : more) all.push_back(std::move(field));
    return all;
  };
  if (err.Has(gateways::units::ErrPolicyUnmapped())) {
    logger->Log(log::Level::Warn, prefix + ": Unmapped policy. SKIPPED", fields());
    return;
  }
  if (err.As<gateways::units::ErrPolicyRejected>() != nullptr) {
    logger->Log(log::Level::Warn, prefix + ": Policy was rejected", fields());
    application.Status = ApplicationStatus::Error;
    application.DeploymentError = NewDeploymentError("ErrPolicyRejected", "Policy was rejected err: " + err.message());
    // Written at once: a rejection is never retried until the next pull asks for an update.
    if (Error writeErr = storage->UpdateApplication(application)) {
      logger->Log(log::Level::Error, prefix + ": Could not update local application", fields({log::Err(writeErr)}));
    }
    return;
  }
  // Logged before the status changes, so app_status shows what was being attempted, such as ToAdd,
  // and not Error.
  logger->Log(log::Level::Error, prefix + ": Could not deploy policy",
              {log::Str("app_id", application.ID), log::Str("app_status", model::String(application.Status)),
               log::Str("policy_id", policy.ID), log::Str("policy_type", policy.Type), log::Err(err)});
  application.Status = ApplicationStatus::Error;
  application.DeploymentError = NewDeploymentError("ErrDeploymentFailed", "Failed to deploy err: " + err.message());
}

void Manager::recordDeployFailure(const Error& err) {
  // An unmapped policy is skipped, not failed.
  if (err.Has(gateways::units::ErrPolicyUnmapped())) return;
  if (err.As<gateways::units::ErrPolicyRejected>() != nullptr) {
    recorder_->Deployment(DeploymentOutcome::Rejected);
  } else if (err.As<gateways::units::ErrUnitUnavailable>() != nullptr) {
    recorder_->Deployment(DeploymentOutcome::Unavailable);
  } else {
    recorder_->Deployment(DeploymentOutcome::Failed);
  }
}

void Manager::updateStorageUponAppStatus(model::Application& application, const model::Policy& policy) {
  switch (application.Status) {
    case ApplicationStatus::ToAdd:
    case ApplicationStatus::ToUpdate:
      recorder_->Deployment(DeploymentOutcome::Deployed);
      application.Status = ApplicationStatus::Deployed;
      if (Error err = storage->UpdateApplication(application)) {
        logger->Error("Push: Could not update application",
                      {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      }
      historyEvent("deployed", application);
      return;
    case ApplicationStatus::ToDelete:
    case ApplicationStatus::ToRemoveWithoutRevokation: {
      recorder_->Deployment(application.Status == ApplicationStatus::ToDelete ? DeploymentOutcome::Revoked
                                                                              : DeploymentOutcome::Dropped);
      if (Error err = storage->DeleteApplication(application)) {
        logger->Error("Push: Could not delete local application",
                      {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      }
      historyEvent(application.Status == ApplicationStatus::ToDelete ? "revoked" : "dropped", application);
      removePolicyIfUnused(policy);
      return;
    }
    case ApplicationStatus::Error:
      logger->Warn("Erroneous application", {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type)});
      if (Error err = storage->UpdateApplication(application)) {
        logger->Error("Push: Could not update application",
                      {log::Str("app_id", application.ID), log::Str("policy_type", policy.Type), log::Err(err)});
      }
      return;
    default:
      logger->Error("Unexpected status for app",
                    {log::Str("app_id", application.ID), log::Str("status", model::String(application.Status))});
      return;
  }
}

// Several applications can share one policy, so it is dropped only when no row names it. If that
// cannot be read, the policy is kept. The argument must not refer to storage's own copy, because
// it is still used after the deletion.
void Manager::removePolicyIfUnused(const model::Policy& policy) {
  Result<std::vector<model::Application>> remaining = storage->GetApplicationsByPolicyID(policy.ID);
  if (!remaining) {
    logger->Error("Push: Could not get applications from local storage",
                  {log::Str("policy_id", policy.ID), log::Str("policy_type", policy.Type),
                   log::Err(remaining.error())});
    return;
  }
  if (!remaining->empty()) return;
  logger->Debug("Push: Removing policy from local storage");
  if (Error err = storage->DeletePolicy(policy.ID)) {
    logger->Error("Push: Could not delete policy from local storage", {log::Str("policy_id", policy.ID), log::Err(err)});
  }
  // The pointer is null outside a push. Within one, the cache keeps what it has read for the whole
  // run and has to be told of the deletion.
  if (stepCache_ != nullptr) stepCache_->PolicyDeleted(policy.ID);
  if (dependencyReleaser_ != nullptr) {
    // Done only once no application uses the policy, as a deployed one may still need its
    // dependencies.
    if (Error err = dependencyReleaser_->EnsureDependenciesDeletion(policy)) {
      logger->Error("Push: Could not ensure dependencies for policy", {log::Str("policy_id", policy.ID), log::Err(err)});
    }
  }
}

// Drops policies that no application refers to. One can remain if the process stops after an
// application row is deleted but before its policy is.
void Manager::removeOrphanPolicies() {
  Result<std::vector<model::Policy>> policies = storage->ListPolicies();
  if (!policies) {
    logger->Error("Startup: can't get policies from storage", {log::Err(policies.error())});
    return;
  }
  // Walks the returned list, not storage itself, so deleting policies on the way does not disturb
  // the loop.
  for (const model::Policy& policy : *policies) removePolicyIfUnused(policy);
}

// Deploys one application outside the push loop, with Deployed as the state given to the unit
// instead of Adding or Updating. The application changes only after the unit call succeeds; on
// failure the error goes back to the caller with the row untouched and no backoff registered.
Error Manager::deployPolicyApplicationAndUpdateState(model::Application& application, const model::Policy& policy) {
  if (Error err = unitsClient->Deploy(application.ContextID, policy, ApplicationStatus::Deployed)) return err;
  application.Status = ApplicationStatus::Deployed;
  application.EverDeployed = true;
  return storage->UpdateApplication(application);
}

// Changes stored statuses only and calls no unit. It stops at the first failed write, so the rows
// before that one stay marked while the rest keep their old status.
Error Manager::MarkAllApplicationsForRevoke() {
  Result<std::vector<model::Application>> applications = storage->ListApplications();
  if (!applications) return Error("getting applications from local storage: " + applications.error().message());
  for (model::Application& application : *applications) {
    application.TravelToRevokeStatus();
    if (Error err = storage->UpdateApplication(application)) {
      return Error("updating application status in local database: " + err.message());
    }
  }
  return {};
}

}  // namespace plovet::manager
