/*
 * Brings the stored applications and policies in line with what POLM lists. A pull reads both
 * sides, splits them into additions, removals and updates, applies these to storage, and then asks
 * for the features that the new applications need. While it runs, stepCache_ lets the methods
 * share rows already read and addTally_ collects the outcome of the additions; both are members
 * that point at locals of the pull. What could not be applied does not fail the pull but is left
 * in shortfall_. The one-policy variants compare or refresh a single policy outside that flow.
 */
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/quote.h"
#include "manager/go_format.h"
#include "manager/manager.h"

namespace plovet::manager {

using model::Application;

// An error is returned when either list cannot be fetched, when the features of the additions
// cannot be determined, or when the install request ends neither done nor pending. Failures while
// applying the difference are logged and kept in shortfall_ instead.
Error Manager::SyncPolicyStateWithPOLM() {
  // Each stored policy and application row is read once for the whole pull.
  StepCache cache(*storage);
  // Declared after the cache, so it is destroyed first on every return path. Methods that find
  // stepCache_ null go to storage directly.
  StepCacheScope scope(stepCache_, cache);
  // Cleared before the first early return, so a pull that fails while listing does not show the
  // shortfall of the pull before it.
  shortfall_ = {};

  // The pull needs no stored document but those of the rows it revokes, which it reads again.
  Result<std::vector<Application>> local = storage->ListApplicationSummaries();
  if (local) cache.SetListing(*local);
  // A failure here is only logged, and the step runs even when the local listing failed; that
  // failure is returned just after.
  if (Error err = deduceInstalledFeaturesFromPolicies()) {
    logger->Error("deduceInstalledFeaturesFromPolicies error", {log::Err(err)});
  }
  // Causes are flattened into the text: the loop looks for service codes in it.
  if (!local) return Error("fetching local applications: " + local.error().message());
  Result<std::vector<Application>> centralized = polmClient->ListApplications();
  if (!centralized) return Error("fetching centralized applications: " + centralized.error().message());

  if (logger->Enabled(log::Level::Debug)) {
    logger->Debug("Pull: Local applications", {log::Int("count", static_cast<int64_t>(local->size())),
                                               log::Json("apps", ApplicationsLogForm(*local))});
    logger->Debug("Pull: Centralized applications", {log::Int("count", static_cast<int64_t>(centralized->size())),
                                                     log::Json("apps", ApplicationsLogForm(*centralized))});
  }

  // The local list is only read here, while the centralized one is handed over, since nothing
  // needs it after the split.
  Difference diff = getDifference(*local, std::move(*centralized));
  centralized = {};
  AddTally tally;
  // Set only around applyDifference. It points at a local, so it must be null again before this
  // method returns.
  addTally_ = &tally;
  // toAdd is lent rather than moved because the feature step below still reads it.
  Error applied = applyDifference(diff.toAdd, std::move(diff.toRemove), std::move(diff.toUpdate));
  addTally_ = nullptr;
  if (applied) logger->Error("[SyncPolicyStateWithPOLM] applying state difference", {log::Err(applied)});
  // The pull goes on past what it could not apply, but its record shows it.
  std::vector<Error> shortfalls;
  if (tally.failed > 0) {
    // The total is failed plus stored: with 3 failures and nothing stored the text reads "3 of 3",
    // with 1 failure and 2 stored "1 of 3". Only the last cause is quoted, so the text does not
    // grow with the number of failures.
    shortfalls.push_back(Error::Wrap(fmt::format("could not store {} of {} new applications: {}", tally.failed,
                                                 tally.failed + tally.stored, tally.last.message()),
                                     tally.last));
  }
  if (applied) shortfalls.push_back(applied);
  shortfall_ = Error::Join(shortfalls);

  Result<std::vector<std::string>> features = featuresOfAddedApplications(diff.toAdd);
  if (!features) return features.error();
  FeatureChange install = requestInstallFeatures(*features);
  // Pending counts as success. Unused features are removed only after the install request was
  // accepted, so a refused install leaves them in place.
  if (install.status == OperationStatus::Done || install.status == OperationStatus::Pending) {
    requestRemoveUnusedFeatures();
    return {};
  }
  return Error("cannot install features " + GoList(install.features) + ". updatectrl status " +
               String(install.status));
}

// The pointer refers either into the step cache or into `holder`, so the caller must keep `holder`
// alive and unchanged while using it. Without a cache each call reads the row again.
Result<const model::Policy*> Manager::storedPolicy(const std::string& policyID,
                                                   std::optional<model::Policy>& holder) {
  if (stepCache_ != nullptr) return stepCache_->Policy(policyID);
  Result<model::Policy> stored = storage->GetPolicy(policyID);
  if (!stored) return Fail(stored.error());
  holder = std::move(*stored);
  return &*holder;
}

// Features of the added applications whose policy type is served by a component without an
// address: those types need nothing but their features, which the pull requests itself.
Result<std::vector<std::string>> Manager::featuresOfAddedApplications(const std::vector<Application>& toAdd) {
  std::vector<std::string> collection;
  for (const Application& app : toAdd) {
    for (const config::PolicyMappingEntry& entry : policyMapping) {
      if (entry.Pattern != app.PolicyType) continue;
      for (const config::ComponentUri& component : entry.Units) {
        if (!component.Uri.empty()) continue;
        // Asked only for a component with an empty address. A policy that POLM does not return
        // adds no features and is no error; a failed request ends the whole collection.
        auto policies = polmClient->GetPolicies({app.PolicyID});
        if (!policies) return Fail(Error::WrapPrefix("fetching policy", policies.error()));
        auto found = policies->find(app.PolicyID);
        if (found == policies->end()) continue;
        for (const std::string& feature : found->second.LSFeatures) AppendUnique(collection, feature);
      }
    }
  }
  return collection;
}

// Disabled applications are dropped from POLM's side first, so a stored one with the same identity
// falls into toRemove at once, without a grace delay.
Result<Difference> Manager::getDifferenceOnePolicy(const std::string& policyID,
                                                   const std::vector<std::string>& contextIDs) {
  Result<std::vector<Application>> local = storage->GetApplicationsByPolicyID(policyID);
  if (!local) return Fail(Error::Wrap("failed to fetch local applications: " + local.error().message(), local.error()));
  Result<std::vector<Application>> centralized = polmClient->ListApplicationsForPolicy(policyID, contextIDs);
  if (!centralized) {
    return Fail(Error::Wrap("failed to fetch centralized applications: " + centralized.error().message(),
                            centralized.error()));
  }
  std::vector<Application> kept;
  for (Application& app : *centralized) {
    if (app.Enabled) kept.push_back(std::move(app));
  }
  // Only the requested contexts are compared: POLM was asked for no other, so the stored
  // applications of the policy for other contexts would otherwise look dropped and be revoked.
  std::erase_if(*local, [&](const Application& app) { return !Contains(contextIDs, app.ContextID); });
  if (logger->Enabled(log::Level::Debug)) {
    logger->Debug("getDifferenceOnePolicy: Local applications", {log::Int("count", static_cast<int64_t>(local->size())),
                                                                 log::Json("apps", ApplicationsLogForm(*local))});
    logger->Debug("getDifferenceOnePolicy: Centralized applications",
                  {log::Int("count", static_cast<int64_t>(kept.size())), log::Json("apps", ApplicationsLogForm(kept))});
  }
  return getDifference(*local, kept);
}

// A failed task cleanup returns before any list is touched. After that the three lists fail
// independently, and their errors are joined.
Error Manager::applyDifference(const std::vector<Application>& toAdd, std::vector<Application> toRemove,
                               std::vector<Application> toUpdate) {
  if (toAdd.empty() && toRemove.empty() && toUpdate.empty()) {
    logger->Info("Nothing changed");
  } else {
    // Each list is bounded: its first entries and its length, so that no record grows with the
    // number of applications.
    logger->Info("Apps for changing", {log::Json("to_add", ApplicationsLogForm(toAdd, kAppsLogLimit)),
                                       log::Json("to_remove", ApplicationsLogForm(toRemove, kAppsLogLimit)),
                                       log::Json("to_update", ApplicationsLogForm(toUpdate, kAppsLogLimit)),
                                       log::Int("to_add_count", static_cast<int64_t>(toAdd.size())),
                                       log::Int("to_remove_count", static_cast<int64_t>(toRemove.size())),
                                       log::Int("to_update_count", static_cast<int64_t>(toUpdate.size()))});
  }
  if (Error err = cleanupCompletedTasks()) {
    return Error::Wrap("failed to cleanup completed tasks " + err.message(), err);
  }
  // Each list is applied whatever became of the others.
  std::vector<Error> kept;
  if (Error err = addApps(toAdd)) kept.push_back(Error::Wrap("failed to add apps: " + err.message(), err));
  if (Error err = updateApps(std::move(toUpdate))) kept.push_back(Error::Wrap("failed to update apps: " + err.message(), err));
  if (Error err = removeApps(std::move(toRemove))) kept.push_back(Error::Wrap("failed to remove apps: " + err.message(), err));
  return Error::Join(kept);
}

// Marks rows for revocation rather than deleting them. One that cannot be read or written is named
// in the joined error, and the loop goes on with the next.
Error Manager::removeApps(std::vector<Application> applications) {
  std::vector<Error> kept;
  for (Application& app : applications) {
    progress();
    if (app.JSON.empty()) {
      // A record listed without its document: the row is read whole before it is written.
      Result<Application> stored = storage->FindApplication(app.PolicyID, app.ContextID);
      if (!stored) {
        kept.push_back(Error::Wrap(
            "could not update application " + Quote(app.ID) + " on local storage: " + stored.error().message(),
            stored.error()));
        continue;
      }
      app = std::move(*stored);
    }
    app.TravelToRevokeStatus();
    // The cache is told before the write, so it has heard of the change even when the write then
    // fails.
    if (stepCache_ != nullptr) stepCache_->ApplicationWritten(app.ID, app.ID);
    if (Error err = storage->UpdateApplication(app)) {
      kept.push_back(Error::Wrap("could not update application " + Quote(app.ID) + " on local storage: " + err.message(),
                                 err));
      continue;
    }
    // Reached only after a successful write, so the history names no withdrawal that storage did
    // not take.
    historyEvent("withdrawn", app);
  }
  return Error::Join(kept);
}

// Once POLM has returned the policy, it is handed back even beside an error, so a caller can still
// see a disabled one. Equal content causes no write.
std::pair<model::Policy, Error> Manager::fetchOrUpdatePolicy(const std::string& policyID) {
  auto fetched = polmClient->GetPolicies({policyID});
  if (!fetched) {
    return {model::Policy{},
            Error::Wrap("fetchOrUpdatePolicy: failed to fetch policy from POLM: " + fetched.error().message(),
                        fetched.error())};
  }
  auto found = fetched->find(policyID);
  if (found == fetched->end()) {
    return {model::Policy{}, Error("fetchOrUpdatePolicy: Policy isn't present in POLM: " + policyID)};
  }
  const model::Policy& policy = found->second;

  Error result;
  Result<model::Policy> stored = storage->GetPolicy(policyID);
  if (stored) {
    Result<bool> equal = stored->Equal(policy);
    if (!equal) {
      result = equal.error();
    } else if (!*equal) {
      result = storage->UpdatePolicy(policy);
    }
  } else if (stored.error().Has(storage::ErrEntityNotFound())) {
    // Disabled matters only for a policy not stored yet: it is refused. A stored policy takes
    // POLM's differing version whether enabled or not.
    result = policy.Enabled ? storage->AddPolicy(policy) : ErrPolicyIsDisabled();
  } else {
    result = stored.error();
  }
  return {policy, result};
}

// One shared value, which callers look for in a returned error with Has.
const Error& ErrPolicyIsDisabled() {
  static const Error err("policy is disabled");
  return err;
}

}  // namespace plovet::manager
