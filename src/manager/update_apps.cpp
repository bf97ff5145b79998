#include <string>
#include <utility>
#include <vector>

#include "manager/dependency_error.h"
#include "manager/manager.h"
#include "manager/update_rules.h"

namespace plovet::manager {

using model::Application;
using model::ApplicationStatus;

namespace {

// The features that the stored version of a policy lists and the new version does not.
std::vector<std::string> droppedFeatures(const model::Policy& stored, const model::Policy& fetched) {
  if (stored.LSFeatures.empty()) return {};
  if (fetched.LSFeatures.empty()) return stored.LSFeatures;
  std::vector<std::string> dropped;
  for (const std::string& feature : stored.LSFeatures) {
    if (!Contains(fetched.LSFeatures, feature)) dropped.push_back(feature);
  }
  return dropped;
}

}  // namespace

// Decides for each application known on both sides whether it is redeployed, revoked, left
// alone or looked at again after the revocation grace, and refreshes its policy, features and
// dependencies. Only a failure to fetch the policies is returned; any other failure skips the
// application concerned.
Error Manager::updateApps(std::vector<Application> applications) {
  if (applications.empty()) return {};

  std::vector<std::string> policyIDs;
  for (const Application& app : applications) policyIDs = InsertUniqString(std::move(policyIDs), app.PolicyID);
  // A fetched policy whose document is the stored one is kept without it: most are, and the
  // stored document is read again for an application that is written.
  auto shrink = [this](model::Policy& fetched) {
    if (stepCache_ != nullptr && stepCache_->StoredDocumentIs(fetched.ID, fetched.JSON)) {
      std::string().swap(fetched.JSON);
    }
  };
  auto policies = polmClient->GetPoliciesShrunk(policyIDs, shrink);
  if (!policies) {
    logger->Error("[updateApps] Error while fetching policies from POLM",
                  {log::Json("policy_ids", JSONList(policyIDs)), log::Err(policies.error())});
    return policies.error();
  }

  bool deferred = false;
  for (Application& app : applications) {
    progress();
    auto found = policies->find(app.PolicyID);
    if (found == policies->end()) {
      logger->Warn("[updateApps] Policy isn't fetched from POLM", {log::Str("policy_id", app.PolicyID)});
      continue;
    }
    const model::Policy& fetchedRecord = found->second;

    if (app.Enabled) {
      app.Status = ApplicationStatus::ToUpdate;
    } else if (WithinRevokeDelay(delayToRevoke, app.UpdatedAt, clock_->Now())) {
      // Disabled only a short while ago: it stays deployed until a later pull.
      deferred = true;
      continue;
    } else {
      logger->Info("[updateApps] Policy marked for revoke because its application is disabled",
                   {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                    log::Str("context_id", app.ContextID), log::Bool("enabled", app.Enabled),
                    log::Json("lsFeatures", JSONList(fetchedRecord.LSFeatures))});
      app.Status = ApplicationStatus::ToDelete;
    }

    std::optional<model::Policy> holder;
    Result<const model::Policy*> storedRecord = storedPolicy(app.PolicyID, holder);
    if (!storedRecord) {
      logger->Error("[updateApps] Error while getting policy from local storage",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                     log::Err(storedRecord.error())});
      continue;
    }

    if (!fetchedRecord.Enabled) {
      logger->Info("[updateApps] Policy marked for revoke because it is disabled",
                   {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                    log::Str("policy_type", fetchedRecord.Type), log::Json("lsFeatures", JSONList(fetchedRecord.LSFeatures))});
      app.Status = ApplicationStatus::ToDelete;
    }

    // The row as the pull listed it while the listing still holds it, else read now.
    const Application* listed = stepCache_ != nullptr ? stepCache_->ListedApplication(app.ID) : nullptr;
    Result<Application> read;
    if (listed == nullptr) {
      read = storage->GetApplicationByID(app.ID);
      if (!read) {
        if (!read.error().Has(storage::ErrEntityNotFound())) {
          logger->Error("Apps to update: Error while getting application from local storage",
                        {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID), log::Err(read.error())});
          continue;
        }
        // POLM lists the application under a new id: the stored row is the one of its identity.
        read = storage->FindApplication(app.PolicyID, app.ContextID);
        if (!read) {
          logger->Error("Apps to update: Application not found by ID or by policy/context",
                        {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                         log::Str("context_id", app.ContextID), log::Err(read.error())});
          continue;
        }
        logger->Info("Apps to update: Application ID changed, found stale local record",
                     {log::Str("new_app_id", app.ID), log::Str("old_app_id", read->ID),
                      log::Str("policy_id", app.PolicyID), log::Str("context_id", app.ContextID)});
      }
    }
    const Application& local = listed != nullptr ? *listed : *read;

    if (app.Status == ApplicationStatus::ToUpdate && app.ID == local.ID && app.SequenceID == local.SequenceID) {
      if (!RetriedAtSameVersion(local.Status)) {
        logger->Info("[updateApps] Application not changed", {log::Str("application", app.String())});
        continue;
      }
      logger->Info("[updateApps] Previous application deployment failed, retrying",
                   {log::Str("application", app.String())});
    }

    // From here the stored version is changed: its full record, document included, is kept aside.
    Result<model::Policy> stored = storage->GetPolicy(app.PolicyID);
    if (!stored) {
      logger->Error("[updateApps] Error while getting policy from local storage",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID), log::Err(stored.error())});
      continue;
    }
    // A fetched record without its document has the stored one.
    std::optional<model::Policy> whole;
    if (fetchedRecord.JSON.empty()) {
      whole = fetchedRecord;
      whole->JSON = stored->JSON;
    }
    const model::Policy& fetched = whole ? *whole : fetchedRecord;

    if (app.Status != ApplicationStatus::ToDelete) {
      if (Error err = ensureDependenciesCreation(fetched)) {
        logger->Error("[updateApps] Failed to ensure dependency creation",
                      {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                       log::Str("policy_type", fetched.Type), log::Err(err)});
        app.Status = ApplicationStatus::Error;
        app.DeploymentError = DependencySyncError(err);
      }
    }

    // The policy first: an application marked for redeployment never goes out with the old
    // document when a write fails or the process stops between the two.
    if (Error err = storage->UpdatePolicy(fetched)) {
      logger->Error("[updateApps] Error while updating policy",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                     log::Str("policy_type", fetched.Type), log::Err(err)});
      continue;
    }
    if (stepCache_ != nullptr) {
      stepCache_->PolicyWritten(fetched);
      stepCache_->ApplicationWritten(local.ID, app.ID);
    }
    if (Error written = storage->UpdateApplication(app)) {
      logger->Warn("[updateApps] Could not update application on local storage",
                   {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                    log::Str("policy_type", fetched.Type), log::Err(written)});
      // The old version goes back, so that the next pull sees the change again and releases the
      // old version's dependencies then; failing that, they are released now.
      if (Error restoreErr = storage->UpdatePolicy(*stored)) {
        logger->Error("[updateApps] Error while updating policy",
                      {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                       log::Str("policy_type", fetched.Type), log::Err(restoreErr)});
        if (Error releaseErr = ensureDependenciesDeletion(*stored)) {
          logger->Error("[updateApps] Failed to ensure dependency deletion",
                        {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                         log::Str("policy_type", fetched.Type), log::Err(releaseErr)});
        }
      } else if (stepCache_ != nullptr) {
        stepCache_->PolicyWritten(*stored);
      }
      continue;
    }
    historyEvent(app.Status == ApplicationStatus::ToDelete ? "withdrawn" : "updated", app);

    std::vector<std::string> dropped = droppedFeatures(*stored, fetched);
    if (!dropped.empty()) {
      for (const std::string& feature : dropped) AppendUnique(featuresToRemove, feature);
      logger->Info("[updateApps] Features dropped by in-place policy update, scheduling removal",
                   {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                    log::Str("policy_type", fetched.Type), log::Json("dropped", JSONList(dropped)),
                    log::Json("features_to_remove", JSONList(featuresToRemove))});
    }

    if (Error err = ensureDependenciesDeletion(*stored)) {
      logger->Error("[updateApps] Failed to ensure dependency deletion",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                     log::Str("policy_type", fetched.Type), log::Err(err)});
    }
  }

  if (deferred) RetrySyncAppAfterDelay();
  return {};
}

}  // namespace plovet::manager
