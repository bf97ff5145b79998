#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/digest.h"
#include "base/result.h"
#include "model/application.h"
#include "model/policy.h"
#include "storage/storage.h"

namespace plovet::manager {

// StepCache holds what one pull or push has read of the local state, so that the step reads and
// parses each stored policy and each application row at most once: the stored policies, read in
// one query at their first look-up, and the applications a pull listed at its start, by id. The
// step tells it about the rows it writes. When the one query of policies fails, every look-up asks
// the storage itself, so a damaged row fails only the look-ups of its own policy. The policies are
// kept without their JSON, which is most of their size: a step reads the document of a policy it
// deploys or changes from the storage itself.
// Used by the manager's loop thread only, for the length of one step.
class StepCache {
 public:
  explicit StepCache(storage::Storage& storage) : storage_(storage) {}

  // As Storage::GetPolicy (ErrEntityNotFound when no such policy is stored), but the cache's own
  // record, with its JSON empty; it holds only until the next PolicyWritten or PolicyDeleted of
  // that policy.
  Result<const model::Policy*> Policy(const std::string& policyID);
  // Whether the cache knows the stored policy of this id to have exactly this document (by length
  // and SHA-256 digest); false for a policy it has not read.
  bool StoredDocumentIs(const std::string& policyID, std::string_view document);
  // The policy was written (added or updated) with this content, or deleted.
  void PolicyWritten(const model::Policy& policy);
  void PolicyDeleted(const std::string& policyID);

  // The applications a pull listed at its start; the vector must outlive the cache and stay
  // unchanged (the JSON documents of its records may be dropped).
  void SetListing(const std::vector<model::Application>& applications);
  // The listed application with this id, or nullptr when the listing holds none (or the row of
  // that id was written since: the storage then has to be asked). Its JSON document may have
  // been dropped by then.
  const model::Application* ListedApplication(const std::string& applicationID) const;
  // The listing while no application row has been written since it was taken, else nullptr.
  const std::vector<model::Application>* CurrentListing() const { return applicationsWritten_ ? nullptr : listing_; }
  // An application row is about to be written (added or updated) under these ids (the same id
  // twice for a row whose id stays): their listed records no longer hold.
  void ApplicationWritten(const std::string& oldID, const std::string& newID);

 private:
  void loadPolicies();

  // What the cache keeps of a stored policy.
  struct CachedPolicy {
    model::Policy policy;  // without its document
    size_t documentSize = 0;
    Sha256Digest documentDigest{};
  };
  static CachedPolicy cached(model::Policy policy);

  storage::Storage& storage_;
  bool policiesLoaded_ = false;
  bool policiesListed_ = false;
  std::unordered_map<std::string, CachedPolicy> policies_;
  const std::vector<model::Application>* listing_ = nullptr;
  bool applicationsWritten_ = false;
  // A listed record, and whether its row was written since.
  struct Listed {
    const model::Application* app;
    bool written;
  };
  // The listed records sorted by id: no hash node or copy of the id per record.
  std::vector<Listed> listed_;

  // The listed record of this id, or the end.
  std::vector<Listed>::iterator findListed(const std::string& applicationID);
  std::vector<Listed>::const_iterator findListed(const std::string& applicationID) const;
};

// StepCacheScope makes `cache` the manager's cache of the running step for as long as it lives.
class StepCacheScope {
 public:
  StepCacheScope(StepCache*& slot, StepCache& cache) : slot_(slot) { slot_ = &cache; }
  ~StepCacheScope() { slot_ = nullptr; }
  StepCacheScope(const StepCacheScope&) = delete;
  StepCacheScope& operator=(const StepCacheScope&) = delete;

 private:
  StepCache*& slot_;
};

}  // namespace plovet::manager
