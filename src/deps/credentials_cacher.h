#pragma once

#include <memory>

#include "deps/dependency_cacher.h"
#include "gateways/credstore/client.h"

namespace plovet::deps {

// CredentialsCacher copies a credential from the cloud credentials store into the local one under
// an id of its own for each policy ("<credential id>@<policy id>"), and deletes that copy again.
class CredentialsCacher final : public DependencyCacher {
 public:
  explicit CredentialsCacher(std::shared_ptr<gateways::credstore::CredentialsStore> credStore)
      : CredStore(std::move(credStore)) {}

  Error CacheDependency(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                        const model::Policy& policy) override;
  Error RemoveDependencyFromCache(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                  const model::Policy& policy) override;
  std::string DependencyType() const override { return "credentials_store"; }
  bool CopiesPerPolicy() const override { return true; }

  std::shared_ptr<gateways::credstore::CredentialsStore> CredStore;
};

// The id of the local copy of credential `credentialID` made for policy `policyID`.
std::string CachedCredentialID(const std::string& credentialID, const std::string& policyID);

}  // namespace plovet::deps
