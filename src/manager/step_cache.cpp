#include "manager/step_cache.h"

#include <algorithm>
#include <utility>

namespace plovet::manager {

StepCache::CachedPolicy StepCache::cached(model::Policy policy) {
  CachedPolicy entry;
  entry.documentSize = policy.JSON.size();
  entry.documentDigest = Sha256(policy.JSON);
  std::string().swap(policy.JSON);
  entry.policy = std::move(policy);
  return entry;
}

void StepCache::loadPolicies() {
  // Set before the query, so a failed listing is not tried again by this cache.
  policiesLoaded_ = true;
  Error err = storage_.ForEachPolicy([this](model::Policy&& policy) {
    std::string id = policy.ID;
    policies_.try_emplace(std::move(id), cached(std::move(policy)));
    return Error();
  });
  if (err) {
    // Drops what was read before the failure.
    policies_.clear();
    return;
  }
  policiesListed_ = true;
}

Result<const model::Policy*> StepCache::Policy(const std::string& policyID) {
  if (!policiesLoaded_) loadPolicies();
  auto found = policies_.find(policyID);
  if (found != policies_.end()) return &found->second.policy;
  // After a complete listing, a miss is an answer in itself.
  if (policiesListed_) return Fail(storage::ErrEntityNotFound());
  Result<model::Policy> stored = storage_.GetPolicy(policyID);
  // A failure is not remembered, so the next look-up asks the storage again.
  if (!stored) return Fail(stored.error());
  return &policies_.insert_or_assign(policyID, cached(std::move(*stored))).first->second.policy;
}

// Asks the storage nothing beyond the one listing: a policy not in the cache is not known to match.
bool StepCache::StoredDocumentIs(const std::string& policyID, std::string_view document) {
  if (!policiesLoaded_) loadPolicies();
  auto found = policies_.find(policyID);
  if (found == policies_.end()) return false;
  const CachedPolicy& entry = found->second;
  return entry.documentSize == document.size() && entry.documentDigest == Sha256(document);
}

void StepCache::PolicyWritten(const model::Policy& policy) {
  // With a complete listing a miss means not found, so the record has to go in. Otherwise the next
  // look-up reads the row afresh.
  if (policiesListed_) {
    policies_.insert_or_assign(policy.ID, cached(policy));
  } else {
    policies_.erase(policy.ID);
  }
}

void StepCache::PolicyDeleted(const std::string& policyID) { policies_.erase(policyID); }

void StepCache::SetListing(const std::vector<model::Application>& applications) {
  listing_ = &applications;
  listed_.clear();
  listed_.reserve(applications.size());
  for (const model::Application& app : applications) listed_.push_back({&app, false});
  // Of two records with one id the first listed is the one kept.
  auto byID = [](const Listed& a, const Listed& b) { return a.app->ID < b.app->ID; };
  // The stable sort keeps the listing's order among equal ids, and unique then keeps the first.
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
  // When a row moves from old-3 to new-3, a listed record under either id is out of date.
  for (const std::string* id : {&oldID, &newID}) {
    auto at = findListed(*id);
    if (at != listed_.end()) at->written = true;
  }
}

}  // namespace plovet::manager
