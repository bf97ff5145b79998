#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sim/service.h"

namespace plovet::sim {

// CredentialsStoreService fakes the credentials store under /api/credentials_store/v3. It keeps
// two instances, chosen per request by X-Proxy-ForceRoute: "external" (the cloud instance) and
// "local" (the machine's own; also when the header is absent). Each keeps credentials by id as
// they travel on the wire (secrets in Base64). Scenario section:
//   {"external": [credential, ...], "local": [credential, ...]}
// where a credential is {"id", "identity", "secret" (Base64), "scope": {...}, ...}. What is stored
// at run time lasts until this section of the scenario changes (a change elsewhere keeps it).
class CredentialsStoreService final : public Service {
 public:
  std::string Name() const override { return "credentials_store"; }
  std::vector<std::string> Prefixes() const override { return {"/api/credentials_store/v3"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

  // The stored record (secret in Base64) of `instance` ("external" or "local"), if any.
  std::optional<Json> Credential(const std::string& instance, const std::string& id) const;
  // {"external": {id: record}, "local": {id: record}}.
  Json State() const override;

 private:
  using Store = std::map<std::string, Json>;
  net::Response create(Store& store, const net::Request& request);
  net::Response updateIdentityAndSecret(Store& store, const std::string& id, const net::Request& request);
  net::Response list(const Store& store, const net::Request& request) const;

  mutable std::mutex mu_;
  Store external_;
  Store local_;
  std::optional<Json> section_;  // the section last configured
  int version_ = 0;
};

}  // namespace plovet::sim
