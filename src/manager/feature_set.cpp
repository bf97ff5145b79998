/*
 * Moves applications out of their parked states when a feature report arrives or the program
 * starts, and tells the update controller which features are unused or in use. A report enters
 * through featureSetUpdated, which adds to availableFeatures and then runs releaseParked once per
 * parked status. Removal goes from calculateUnusedFeatures to the controller and, once confirmed,
 * back into the lists. The member lists and the pending flag are the memory between calls:
 * featuresToRemove and invalidateFeaturesPending keep unfinished work until a later call succeeds.
 * They have no lock and belong to the loop's thread.
 */
#include <string>
#include <vector>

#include "manager/manager.h"

namespace plovet::manager {

using model::Application;
using model::ApplicationStatus;

// Learns which features are available and releases the parked applications whose features are
// all there, or fails those whose feature installation failed.
Error Manager::featureSetUpdated(const std::vector<std::string>& available,
                                 const std::vector<std::string>& erroneous) {
  logger->Debug("Feature set updated",
                {log::Json("available", JSONList(available)), log::Json("erroneous", JSONList(erroneous))});
  // The member list accumulates over reports, while releaseParked below is handed only this
  // report's list.
  for (const std::string& feature : available) AppendUnique(availableFeatures, feature);
  logger->Debug("Feature set updated", {log::Json("installedFeatures", JSONList(installedFeatures)),
                                        log::Json("availableFeatures", JSONList(availableFeatures)),
                                        log::Json("featuresToRemove", JSONList(featuresToRemove)),
                                        log::Bool("invalidateFeaturesPending", invalidateFeaturesPending)});
  // An error here returns before the second pass, so applications waiting for an update stay
  // parked until another report.
  if (Error err = releaseParked(ApplicationStatus::ToAddAfterInstallation, ApplicationStatus::ToAdd, available,
                                erroneous)) {
    return err;
  }
  return releaseParked(ApplicationStatus::ToUpdateAfterInstallation, ApplicationStatus::ToUpdate, available,
                       erroneous);
}

// Only the features of this report count as available: a parked application is released by the
// report that names all its features.
Error Manager::releaseParked(ApplicationStatus from, ApplicationStatus to, const std::vector<std::string>& available,
                             const std::vector<std::string>& erroneous) {
  Result<std::vector<Application>> apps = storage->GetApplicationsByStatus(from);
  if (!apps) return apps.error();
  for (Application& app : *apps) {
    // An unreadable policy ends the pass. Rows handled earlier in the loop keep their new status,
    // because each was written on its own.
    Result<model::Policy> policy = storage->GetPolicy(app.PolicyID);
    if (!policy) return policy.error();
    std::vector<std::string> missing;
    for (const std::string& feature : policy->LSFeatures) {
      if (!Contains(available, feature)) missing.push_back(feature);
    }
    // A policy that needs A and C stays parked on a report of {C}, since A is missing. A policy
    // without features has nothing missing, so even an empty report releases it.
    if (missing.empty()) {
      app.Status = to;
      if (Error err = storage->UpdateApplication(app)) return err;
      logger->Info("Application is moved to new state since its requirements are fulfiled",
                   {log::Str("ID", app.ID), log::Str("state", model::String(to))});
      continue;
    }
    // A missing feature that is not among the failed ones changes nothing, and the application
    // stays parked. A feature named both as available and as failed is not in this list, so it
    // causes no error status. When two missing features failed, the row is written once for each
    // and keeps the later record.
    for (const std::string& feature : missing) {
      for (const std::string& failed : erroneous) {
        if (failed != feature) continue;
        app.Status = ApplicationStatus::Error;
        errors::Error record;
        record.Domain = "General";
        record.Code = "ErrFeatureInstallationFailed";
        record.AddDebugInfo("msg", "Failed to install feature: " + feature);
        app.DeploymentError = record;
        if (Error err = storage->UpdateApplication(app)) return err;
        logger->Info("Application is moved to the 'Error' state since feature installation failed",
                     {log::Str("ID", app.ID), log::Str("feature", feature)});
      }
    }
  }
  return {};
}

// With {A, B} installed, {D} still to remove and {B, E} used now, unused becomes {A, D} and
// current becomes {A, B, D, E}. A failure to deduce the used features is passed on, so no removal
// is computed from a partial list.
Result<Manager::UnusedFeatures> Manager::calculateUnusedFeatures() {
  std::vector<std::string> usedBefore = installedFeatures;
  // Features whose removal is unconfirmed may have left installedFeatures already; adding them
  // here keeps them in the next request.
  for (const std::string& feature : featuresToRemove) AppendUnique(usedBefore, feature);
  Result<std::vector<std::string>> usedNow = deduceUsedFeatures();
  if (!usedNow) return Fail(usedNow.error());
  logger->Debug("calculating unused features",
                {log::Json("used_before", JSONList(usedBefore)), log::Json("used_now", JSONList(*usedNow))});
  UnusedFeatures out;
  for (const std::string& feature : usedBefore) {
    if (!Contains(*usedNow, feature)) out.unused.push_back(feature);
  }
  out.current = usedBefore;
  for (const std::string& feature : *usedNow) AppendUnique(out.current, feature);
  return out;
}

// Asks the update controller to remove the features that no application needs any more; the
// request is repeated on later calls until the controller confirms it.
void Manager::requestRemoveUnusedFeatures() {
  Result<UnusedFeatures> features = calculateUnusedFeatures();
  if (!features) {
    logger->Error("Unused features removal: Unable to calculate unused features", {log::Err(features.error())});
    return;
  }
  // Stored before the request is made, so an unsuccessful or pending removal is remembered for the
  // next calculation. The list is replaced, not extended: a feature that is in use again drops
  // out.
  featuresToRemove = features->unused;
  if (features->unused.empty()) return;
  logger->Info("Unused features removal: Features are not being used anymore, requesting removal",
               {log::Json("features", JSONList(features->unused)),
                log::Json("current_features", JSONList(features->current))});
  // Without a controller the reply carries the Error status, so it takes the same retry path as a
  // failed request.
  FeatureChange reply =
      updateClient != nullptr ? updateClient->Remove(features->unused, features->current) : noUpdateController();
  // Runs whatever the status is, and before the switch: on Done the filter below also takes out
  // removed features that the reply has just seeded.
  seedManagedAvailableFeatures(reply.features);

  const log::Field outcome = reply.error ? log::Err(reply.error) : log::Str("status", String(reply.status));
  const log::Field unused = log::Json("features", JSONList(features->unused));
  switch (reply.status) {
    case OperationStatus::Error:
    case OperationStatus::NotReady:
      logger->Warn("Unused features removal failed, will retry", {unused, outcome});
      return;
    // Only a confirmed removal takes the features out of availableFeatures and empties
    // featuresToRemove; in the other cases the list stays and leads to a new request.
    case OperationStatus::Done: {
      logger->Info("Feature removal successful", {unused, outcome});
      std::vector<std::string> kept;
      for (const std::string& feature : availableFeatures) {
        if (!Contains(features->unused, feature)) kept.push_back(feature);
      }
      availableFeatures = std::move(kept);
      featuresToRemove.clear();
      return;
    }
    case OperationStatus::Pending:
      logger->Info("Feature removal pending, will re-request until confirmed", {unused, outcome});
      return;
  }
  logger->Warn("Unknown status returned from update controller removal request, will retry", {unused, outcome});
}

// Takes over only those reported features that a stored policy names. If the reply lists M, Q and
// M, and a policy names M but none names Q, just one M is seeded.
void Manager::seedManagedAvailableFeatures(const std::vector<std::string>& reported) {
  if (reported.empty()) return;
  std::vector<std::string> seeded;
  for (const std::string& feature : reported) {
    // The duplicate check comes first because isManagedFeature reads the policies from storage on
    // every call.
    if (!Contains(seeded, feature) && isManagedFeature(feature)) seeded.push_back(feature);
  }
  if (seeded.empty()) return;
  for (const std::string& feature : seeded) AppendUnique(availableFeatures, feature);
  logger->Debug("Seeded managed available features from update controller reply",
                {log::Json("seeded", JSONList(seeded)), log::Json("available_features", JSONList(availableFeatures))});
}

// Applications parked by an earlier run go back to their pending states; the next push finds
// out again what they lack.
void Manager::moveApplicationsFromInstallingState() {
  const std::pair<ApplicationStatus, ApplicationStatus> moves[] = {
      {ApplicationStatus::ToAddAfterInstallation, ApplicationStatus::ToAdd},
      {ApplicationStatus::ToUpdateAfterInstallation, ApplicationStatus::ToUpdate}};
  // Failures are logged and skipped at both levels: an unreadable status does not hold up the
  // other one, and a row that cannot be written does not hold up the rows after it.
  for (const auto& [from, to] : moves) {
    Result<std::vector<Application>> apps = storage->GetApplicationsByStatus(from);
    if (!apps) {
      logger->Error("Startup: can't get applications from storage", {log::Err(apps.error())});
      continue;
    }
    for (Application& app : *apps) {
      app.Status = to;
      if (Error err = storage->UpdateApplication(app)) {
        logger->Error("Startup: can't update application", {log::Str("app_id", app.ID), log::Err(err)});
        continue;
      }
      logger->Info("Startup: application updated",
                   {log::Str("app_id", app.ID), log::Str("new_status", model::String(to))});
    }
  }
}

void Manager::invalidateInstalledFeatures() {
  // Set before anything can fail, so both early returns leave the invalidation marked as pending.
  // Only a successful call to the controller clears it.
  invalidateFeaturesPending = true;
  Result<std::vector<std::string>> used = deduceUsedFeatures();
  if (!used) {
    logger->Warn("Invalidate features failed: unable to deduce used features. Will try again later",
                 {log::Err(used.error())});
    return;
  }
  logger->Info("Invalidate Features", {log::Json("features", JSONList(*used))});
  // A missing controller yields an error value here, so the flag stays set in that case as well.
  if (Error err = updateClient != nullptr ? updateClient->Invalidate(*used) : noUpdateController().error) {
    logger->Warn("Invalidate features failed. Will try again later", {log::Err(err)});
    return;
  }
  invalidateFeaturesPending = false;
  logger->Info("Invalidate features succeeded");
}

}  // namespace plovet::manager
