/*
 * Copies a cloud credential into the local store under an id made of the credential and policy
 * ids, and deletes that copy again. Both directions build the id through CachedCredentialID, so a
 * removal looks for exactly the id that caching stored. The read goes out with the route
 * "external", the writes and the delete with "local".
 */
#include "deps/credentials_cacher.h"

namespace plovet::deps {

std::string CachedCredentialID(const std::string& credentialID, const std::string& policyID) {
  return credentialID + "@" + policyID;
}

Error CredentialsCacher::CacheDependency(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                         const model::Policy& policy) {
  auto credential = CredStore->GetCredentialsByID(WithForceRoute(ctx, "external"), dependency.Path, true);
  if (!credential) return credential.error();
  // A copy without its identity or secret, or of another credential, would leave the policy
  // without what it needs while it looks complete.
  if (credential->ID != dependency.Path) {
    return Error("credentials store answered credential " + credential->ID + " for " + dependency.Path);
  }
  if (credential->Params.Identity.empty()) return Error("credential " + dependency.Path + " has no identity");
  if (credential->Params.Secret.empty()) return Error("credential " + dependency.Path + " has no secret");
  // The checks above compare against the cloud id, so the id changes only after them: C1 for
  // policy P7 is stored, and updated if need be, as C1@P7.
  credential->ID = CachedCredentialID(credential->ID, policy.ID);
  const gateways::RequestContext local = WithForceRoute(ctx, "local");
  Error err = CredStore->StoreCredentials(local, *credential);
  // Success and any other failure return here; only a copy that already exists leads on to the
  // update, so caching twice refreshes it.
  if (!err.Has(gateways::credstore::ErrCredentialIDAlreadyExists())) return err;
  return CredStore->UpdateIdentityAndSecret(local, *credential);
}

Error CredentialsCacher::RemoveDependencyFromCache(const gateways::RequestContext& ctx,
                                                   const model::Dependency& dependency, const model::Policy& policy) {
  return CredStore->DeleteCredentialsByID(WithForceRoute(ctx, "local"), CachedCredentialID(dependency.Path, policy.ID));
}

}  // namespace plovet::deps
