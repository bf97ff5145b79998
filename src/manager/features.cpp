/*
 * Works out which features the stored policies need, compares them with the known ones and asks
 * the update controller for the rest. The two deductions walk the applications by status and
 * collect their policies' LSFeatures, taking the rows from a running pull's listing when there is
 * one and from storage otherwise. installFeatures turns the controller's answer into application
 * statuses: Done and Pending end in featureSetUpdated, which releases parked applications, while
 * the other outcomes leave the rows alone. installedFeatures and availableFeatures are shared with
 * the removal and release code.
 */
#include <string>
#include <vector>

#include "manager/manager.h"

namespace plovet::manager {

using model::Application;
using model::ApplicationStatus;

// The answer has both the Error status and an error value, so callers handle it like a failed
// request and need no separate branch.
FeatureChange Manager::noUpdateController() {
  return {OperationStatus::Error, {}, Error("no update controller to request features from")};
}

// The features of the policies of applied applications (settled, deployed, or still to revoke).
// A storage error ends the deduction; the list keeps what was gathered until then.
Error Manager::deduceInstalledFeaturesFromPolicies() {
  // Emptied before the first read, so after an error the list holds a part of the new result and
  // nothing of the old one.
  installedFeatures.clear();
  // A pull has listed every row already: its listing, taken in table order as the reads by status
  // are, serves the three passes.
  const std::vector<Application>* listed = stepCache_ != nullptr ? stepCache_->CurrentListing() : nullptr;
  // The order of the statuses sets the order of the result: features of completed applications
  // come first, then those of deployed ones, then those still to revoke.
  for (ApplicationStatus status :
       {ApplicationStatus::Completed, ApplicationStatus::Deployed, ApplicationStatus::ToDelete}) {
    Result<std::vector<Application>> read;
    if (listed == nullptr) {
      read = storage->GetApplicationsByStatus(status);
      if (!read) return read.error();
    }
    for (const Application& app : listed != nullptr ? *listed : *read) {
      // The pull's listing mixes statuses, so each of the three passes has to pick its own rows
      // from it.
      if (app.Status != status) continue;
      // The returned pointer may point into this holder, so the holder must live as long as the
      // policy is used.
      std::optional<model::Policy> holder;
      Result<const model::Policy*> policy = storedPolicy(app.PolicyID, holder);
      if (!policy) return policy.error();
      for (const std::string& feature : (*policy)->LSFeatures) AppendUnique(installedFeatures, feature);
    }
  }
  if (logger->Enabled(log::Level::Debug)) {
    logger->Debug("Deduced features from policies", {log::Json("features", JSONList(installedFeatures))});
  }
  return {};
}

// The features of the policies of every application that is, or is about to be, on this machine.
Result<std::vector<std::string>> Manager::deduceUsedFeatures() {
  // A pull that has written no application row still holds the rows as they are.
  const std::vector<Application>* listed = stepCache_ != nullptr ? stepCache_->CurrentListing() : nullptr;
  Result<std::vector<Application>> read;
  if (listed == nullptr) {
    // Summaries are enough here, as only the status and the policy id of a row are used.
    read = storage->ListApplicationSummaries();
    if (!read) return Fail(read.error());
  }
  std::vector<std::string> used;
  for (const Application& app : listed != nullptr ? *listed : *read) {
    // Parked applications count as users; otherwise the features they wait for would look unused
    // and be requested for removal. An application in the Error status does not count, so its
    // features stay in use only if another application needs them.
    switch (app.Status) {
      case ApplicationStatus::ToAdd:
      case ApplicationStatus::ToUpdate:
      case ApplicationStatus::ToDelete:
      case ApplicationStatus::Deployed:
      case ApplicationStatus::Completed:
      case ApplicationStatus::ToAddAfterInstallation:
      case ApplicationStatus::ToUpdateAfterInstallation:
        break;
      default:
        continue;
    }
    std::optional<model::Policy> holder;
    Result<const model::Policy*> policy = storedPolicy(app.PolicyID, holder);
    // Unlike the deduction of installed features, a failure returns no partial list: a feature
    // left out by mistake would be taken for unused.
    if (!policy) return Fail(policy.error());
    for (const std::string& feature : (*policy)->LSFeatures) AppendUnique(used, feature);
  }
  return used;
}

// With A available and B installed, a request for {A, B, C} leaves {C}. Names are compared
// exactly, and a name that is required twice and unknown comes back twice.
std::vector<std::string> Manager::featuresToInstall(const std::vector<std::string>& required) {
  if (logger->Enabled(log::Level::Debug)) {
    logger->Debug("Features to install calculation",
                  {log::Json("required_features", JSONList(required)),
                   log::Json("deduced_features", JSONList(installedFeatures)),
                   log::Json("available_features", JSONList(availableFeatures))});
  }
  std::vector<std::string> known = availableFeatures;
  for (const std::string& feature : installedFeatures) AppendUnique(known, feature);
  std::vector<std::string> missing;
  for (const std::string& feature : required) {
    if (!Contains(known, feature)) missing.push_back(feature);
  }
  return missing;
}

FeatureChange Manager::requestInstallFeatures(const std::vector<std::string>& features) {
  // An empty request counts as Done without a call, so it succeeds even when there is no update
  // controller.
  if (features.empty()) return {OperationStatus::Done, {}, {}};
  logger->Info("Push: New feature(s) should be installed before applying policies",
               {log::Json("features", JSONList(features))});
  FeatureChange reply = updateClient != nullptr ? updateClient->Install(features) : noUpdateController();
  // An error value outweighs the status that came with it: the caller sees Error and no features.
  if (reply.error) {
    logger->Error("Push: Could not install features",
                  {log::Json("features", JSONList(features)), log::Err(reply.error)});
    return {OperationStatus::Error, {}, reply.error};
  }
  switch (reply.status) {
    case OperationStatus::NotReady:
      logger->Info("Push: Update Controller is not ready to serve requests at the moment");
      return {OperationStatus::NotReady, {}, {}};
    case OperationStatus::Pending:
      logger->Info("Push: Feature(s) installation pending", {log::Json("features", JSONList(features))});
      // The reported features are passed on, since installFeatures uses them to release
      // applications that are already covered.
      return {OperationStatus::Pending, reply.features, {}};
    case OperationStatus::Done:
      logger->Info("Push: Feature(s) already installed, proceeding with pushing",
                   {log::Json("features", JSONList(features))});
      return {OperationStatus::Done, reply.features, {}};
    case OperationStatus::Error:
      // An error outcome without an error value: treated as the failure it announces.
      logger->Error("Push: Could not install features", {log::Json("features", JSONList(features))});
      return {OperationStatus::Error, {}, {}};
  }
  return {OperationStatus::Done, reply.features, {}};
}

// Asks for the features and, while their installation is pending, parks the waiting
// applications so that no push deploys them before the features are there.
void Manager::installFeatures(const std::vector<std::string>& features,
                              const std::vector<std::string>& applicationIDs) {
  FeatureChange reply = requestInstallFeatures(features);
  if (reply.status == OperationStatus::Done) {
    // On Done the requested features, not those of the reply, are taken as available. This also
    // releases applications parked earlier whose needs they cover.
    if (Error err = featureSetUpdated(features, {})) logger->Error("featureSetUpdated error", {log::Err(err)});
    return;
  }
  // After Error or NotReady the applications keep their pending statuses, as nothing is being
  // installed that they could wait for.
  if (reply.status != OperationStatus::Pending) return;
  for (const std::string& id : applicationIDs) {
    Result<Application> app = storage->GetApplicationByID(id);
    if (!app) {
      logger->Error("Push: can't get application from storage", {log::Str("app_id", id), log::Err(app.error())});
      continue;
    }
    // Only the two pending statuses have a parked counterpart; a row with another status is
    // written back with its status unchanged.
    if (app->Status == ApplicationStatus::ToAdd) {
      app->Status = ApplicationStatus::ToAddAfterInstallation;
    } else if (app->Status == ApplicationStatus::ToUpdate) {
      app->Status = ApplicationStatus::ToUpdateAfterInstallation;
    }
    if (Error err = storage->UpdateApplication(*app)) {
      logger->Error("Push: Could not update application", {log::Str("app_id", id), log::Err(err)});
    }
  }
  // Must come after the parking, because only parked rows are released. If the reply names C, an
  // application that needs just C returns to its pending status at once, while one that needs A
  // and C stays parked.
  if (Error err = featureSetUpdated(reply.features, {})) logger->Error("featureSetUpdated error", {log::Err(err)});
}

// If the policies cannot be listed the answer is false, so seedManagedAvailableFeatures leaves the
// feature out instead of failing.
bool Manager::isManagedFeature(const std::string& feature) {
  Result<std::vector<model::Policy>> policies = storage->ListPolicies();
  if (!policies) {
    logger->Error("isManagedFeature: could not list policies", {log::Err(policies.error())});
    return false;
  }
  for (const model::Policy& policy : *policies) {
    if (Contains(policy.LSFeatures, feature)) return true;
  }
  return false;
}

}  // namespace plovet::manager
