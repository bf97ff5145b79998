#include <string>
#include <utility>
#include <vector>

#include "manager/dependency_error.h"
#include "manager/manager.h"

namespace plovet::manager {

using model::Application;
using model::ApplicationStatus;

// Stores the applications that POLM assigns and the local database lacks, as to_add (or as error
// when their dependencies cannot be cached), each before its policy. Only a failure to fetch the
// policies is returned; an application that cannot be stored is offered again by the next pull (and
// counted in the pull's tally).
Error Manager::addApps(const std::vector<Application>& applications) {
  if (applications.empty()) return {};

  // Disabled applications are logged (last first) and left out.
  std::vector<std::string> policyIDs;
  for (auto it = applications.rbegin(); it != applications.rend(); ++it) {
    if (!it->Enabled) {
      logger->Info("[addApps] Application skipped because it is disabled",
                   {log::Str("app_id", it->ID), log::Bool("enabled", it->Enabled), log::Str("policy_id", it->PolicyID),
                    log::Str("context_id", it->ContextID)});
      continue;
    }
    policyIDs = InsertUniqString(std::move(policyIDs), it->PolicyID);
  }

  auto policies = polmClient->GetPolicies(policyIDs);
  if (!policies) {
    logger->Error("[addApps] Error while fetching policies from POLM",
                  {log::Json("policy_ids", JSONList(policyIDs)), log::Err(policies.error())});
    return policies.error();
  }

  // A pull counts what it could not store: it goes on, but is not a success.
  auto notStored = [this](const Error& err) {
    if (addTally_ == nullptr) return;
    ++addTally_->failed;
    addTally_->last = err;
  };
  for (const Application& listed : applications) {
    progress();
    if (!listed.Enabled) continue;
    auto found = policies->find(listed.PolicyID);
    if (found == policies->end()) {
      logger->Warn("[addApps] Policy isn't fetched from POLM",
                   {log::Str("app_id", listed.ID), log::Str("policy_id", listed.PolicyID)});
      continue;
    }
    const model::Policy& policy = found->second;
    if (!policy.Enabled) {
      logger->Info("[addApps] Application skipped because its policy is disabled",
                   {log::Str("app_id", listed.ID), log::Str("policy_id", listed.PolicyID),
                    log::Str("context_id", listed.ContextID)});
      continue;
    }
    Application app = listed;
    app.Status = ApplicationStatus::ToAdd;
    if (Error err = ensureDependenciesCreation(policy)) {
      logger->Error("[addApps] Failed to ensure dependency creation",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID),
                     log::Str("policy_type", policy.Type), log::Err(err)});
      app.Status = ApplicationStatus::Error;
      app.DeploymentError = DependencySyncError(err);
    }
    // The policy row goes first: an application row never waits for a policy that a failed or
    // interrupted write left out, while a policy left without applications is removed at start-up.
    std::optional<model::Policy> holder;
    Result<const model::Policy*> stored = storedPolicy(app.PolicyID, holder);
    if (!stored) {
      if (!stored.error().Has(storage::ErrEntityNotFound())) {
        logger->Error("[addApps] Could not get policy from local storage",
                      {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID), log::Err(stored.error())});
        notStored(stored.error());
        continue;
      }
      // A stored copy is refreshed only by updates.
      if (Error err = storage->AddPolicy(policy)) {
        logger->Error("[addApps] Could not add policy to local storage",
                      {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID), log::Err(err)});
        notStored(err);
        continue;
      }
      if (stepCache_ != nullptr) stepCache_->PolicyWritten(policy);
    }
    if (stepCache_ != nullptr) stepCache_->ApplicationWritten(app.ID, app.ID);
    if (Error err = storage->AddApplication(app)) {
      logger->Error("[addApps] Could not add application to local storage",
                    {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID), log::Str("app", app.String()),
                     log::Err(err)});
      notStored(err);
      continue;
    }
    if (addTally_ != nullptr) ++addTally_->stored;
    historyEvent("added", app);
  }
  return {};
}

}  // namespace plovet::manager
