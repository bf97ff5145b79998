#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "gateways/credstore/records.h"
#include "gateways/request_context.h"
#include "gateways/transport.h"

namespace plovet::gateways::credstore {

// The id of a credential to read or delete is empty.
const Error& ErrCredentialIDNotSpecified();
// The store already holds a credential with the id being stored. Recognised by identity.
const Error& ErrCredentialIDAlreadyExists();
// The id cannot stand as one element of a URL path ("." or ".."), even escaped; nothing is sent. Any
// other id is escaped into one element ('/' included, as %2F).
const Error& ErrCredentialIDInvalid();

// CredentialsStore is what the dependency cache needs of the credentials store. The request
// context's header set (e.g. X-Proxy-ForceRoute) is sent with every request.
class CredentialsStore {
 public:
  virtual ~CredentialsStore() = default;
  virtual Error StoreCredentials(const RequestContext& ctx, const CredObject& credential) = 0;
  virtual Error UpdateIdentityAndSecret(const RequestContext& ctx, const CredObject& credential) = 0;
  virtual Result<CredObject> GetCredentialsByID(const RequestContext& ctx, const std::string& id,
                                                bool includeSecret) = 0;
  virtual Error DeleteCredentialsByID(const RequestContext& ctx, const std::string& id) = 0;
  virtual Result<std::vector<CredObject>> GetCredentials(const RequestContext& ctx, const CredFilters& filters) = 0;
};

// Client is the credentials store gateway. Every operation is one attempt (DoRequest: no retry,
// no token renewal); statuses below 400 are success. Secrets are Base64 on the wire and plain in
// the records; no error text this class makes holds a secret: records are printed with the
// secret emptied and reply texts quoted in errors have the secret sent with the request masked.
// Keeps no state between calls; safe for concurrent use.
class Client final : public CredentialsStore {
 public:
  // `baseURL` is the base path of the service; only its path is used.
  Client(std::string baseURL, std::shared_ptr<Transport> httpClient);

  Error StoreCredentials(const RequestContext& ctx, const CredObject& credential) override;
  Error UpdateIdentityAndSecret(const RequestContext& ctx, const CredObject& credential) override;
  Result<CredObject> GetCredentialsByID(const RequestContext& ctx, const std::string& id, bool includeSecret) override;
  Error DeleteCredentialsByID(const RequestContext& ctx, const std::string& id) override;
  Result<std::vector<CredObject>> GetCredentials(const RequestContext& ctx, const CredFilters& filters) override;

  const std::string& BaseURL() const { return BaseURL_; }

 private:
  // <base>/credentials[/<escaped id>][/<suffix>]
  std::string credentialsPath(const std::string& id = "", const std::string& suffix = "") const;

  std::string BaseURL_;
  std::shared_ptr<Transport> HTTPClient_;
};

// The base path of the credentials store.
inline constexpr char kCredentialsStoreBasePath[] = "/api/credentials_store/v3";

}  // namespace plovet::gateways::credstore
