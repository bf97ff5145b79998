#include "manager/step_cache.h"

#include <algorithm>
#include <utility>

namespace plovet::manager {

model::Policy StepCache::kept(const model::Policy& policy) const {
  if (documents_ == Documents::Kept) return policy;
  return model::Policy{.ID = policy.ID,
                       .Type = policy.Type,
                       .JSON = {},
                       .LSFeatures = policy.LSFeatures,
                       .Enabled = policy.Enabled,
                       .Dependencies = policy.Dependencies};
}

void StepCache::loadPolicies() {
  policiesLoaded_ = true;
  Result<std::vector<model::Policy>> all =
      documents_ == Documents::Kept ? storage_.ListPolicies() : storage_.ListPolicySummaries();
  if (!all) return;
  policies_.reserve(all->size());
  for (model::Policy& policy : *all) {
    std::string id = policy.ID;
    policies_.try_emplace(std::move(id), std::move(policy));
  }
  policiesListed_ = true;
}

Result<const model::Policy*> StepCache::Policy(const std::string& policyID) {
  if (!policiesLoaded_) loadPolicies();
  auto found = policies_.find(policyID);
  if (found != policies_.end()) return &found->second;
  if (policiesListed_) return Fail(storage::ErrEntityNotFound());
  Result<model::Policy> stored = storage_.GetPolicy(policyID);
  if (!stored) return Fail(stored.error());
  return &policies_.insert_or_assign(policyID, kept(*stored)).first->second;
}

Result<model::Policy> StepCache::PolicyWithDocument(const std::string& policyID) {
  if (documents_ == Documents::Dropped) return storage_.GetPolicy(policyID);
  Result<const model::Policy*> cached = Policy(policyID);
  if (!cached) return Fail(cached.error());
  return **cached;
}

void StepCache::PolicyWritten(const model::Policy& policy) {
  if (policiesListed_) {
    policies_.insert_or_assign(policy.ID, kept(policy));
  } else {
    policies_.erase(policy.ID);
  }
}

// Listed: the policy is known to be gone; else the next look-up asks the storage.
void StepCache::PolicyDeleted(const std::string& policyID) { policies_.erase(policyID); }

void StepCache::SetListing(const std::vector<model::Application>& applications) {
  listing_ = &applications;
  listed_.clear();
  listed_.reserve(applications.size());
  for (const model::Application& app : applications) listed_.push_back({&app, false});
  // Of two records with one id the first listed is the one kept.
  auto byID = [](const Listed& a, const Listed& b) { return a.app->ID < b.app->ID; };
  std::stable_sort(listed_.begin(), listed_.end(), byID);
  auto sameID = [](const Listed& a, const Listed& b) { return a.app->ID == b.app->ID; };
  listed_.erase(std::unique(listed_.begin(), listed_.end(), sameID), listed_.end());
}

std::vector<StepCache::Listed>::const_iterator StepCache::findListed(const std::string& applicationID) const {
  auto at = std::lower_bound(listed_.begin(), listed_.end(), applicationID,
                             [](const Listed& listed, const std::string& id) { return listed.app->ID < id; });
  return at != listed_.end() && at->app->ID == applicationID ? at : listed_.end();
}

std::vector<StepCache::Listed>::iterator StepCache::findListed(const std::string& applicationID) {
  auto at = std::as_const(*this).findListed(applicationID);
  return listed_.begin() + (at - listed_.cbegin());
}

const model::Application* StepCache::ListedApplication(const std::string& applicationID) const {
  auto at = findListed(applicationID);
  return at != listed_.end() && !at->written ? at->app : nullptr;
}

void StepCache::ApplicationWritten(const std::string& oldID, const std::string& newID) {
  applicationsWritten_ = true;
  for (const std::string* id : {&oldID, &newID}) {
    auto at = findListed(*id);
    if (at != listed_.end()) at->written = true;
  }
}

}  // namespace plovet::manager
