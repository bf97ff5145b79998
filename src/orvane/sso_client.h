#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "gateways/transport.h"
#include "log/logger.h"
#include "orvane/client.h"
#include "orvane/http_client.h"

// The unit's own sign-on client: gets client credentials of its own from the agent core, obtains
// a bearer token with them, and sends requests for services behind the agent core with it.
namespace plovet::su_orvane {

// Backend says where requests to services go: the base address, the agent core's REST prefix
// (not used for service requests), the HTTP client, the Authorization value ("Bearer <token>";
// empty sends none) and the unit name sent as User-Agent. A plain value; the Client keeps its own
// copy and replaces `auth` there at each renewal.
struct Backend {
  std::string addr = "http://localhost";
  std::string apiBase = "/api/agent/v1";
  std::shared_ptr<ipc::HttpClient> client;
  std::string auth;
  std::string userAgent;
};

// A Backend at http://localhost with the REST prefix /api/agent/v1 on the given HTTP client.
Backend NewBackend(std::shared_ptr<ipc::HttpClient> client);

// Client is the sign-on client. It offers every operation of the embedded agent core client
// (which keeps its own first token) and implements Transport for requests to services, whose
// bearer token RefreshToken replaces. Shared by every gateway: all operations may be called from
// several threads at once; a renewal swaps the bearer text under a mutex while others read it.
// The client secret and the tokens are never logged, printed or stored.
class Client final : public orvane::Client, public gateways::Transport {
 public:
  Client(orvane::Client embedded, std::string unit, orvane::OAuth2Client creds, Backend backend,
         std::shared_ptr<const log::Logger> logger);

  // Fetches a new token (POST <addr>/idp/token with User-Agent = the unit name); on success later
  // requests carry it, on failure the previous token stays in use. A renewal refused as
  // unauthorised (401) means the agent core no longer knows the unit's client, as after its
  // restart: the client then signs on afresh (new client credentials, then a token with them).
  // Callers pace renewals: the retrying transport renews between its attempts.
  Error RefreshToken() override;

  // Sends method addr+path (no REST prefix) with the current bearer token and User-Agent = the
  // unit name; every HTTP status comes back with its body; status -1 for a transport failure.
  gateways::Response DoRequest(const std::string& method, const std::string& path,
                               const std::optional<std::string>& json_body, const HeaderMap& headers) override;

  // The client as a JSON object for logs: unit, addresses and user agent; no credentials or tokens.
  std::string Describe() const;

 private:
  friend Result<std::shared_ptr<Client>> NewClient(const std::string& unit, const Backend& backend,
                                                   const orvane::OAuth2Client& creds,
                                                   std::shared_ptr<const log::Logger> logger);

  Backend backend() const;
  // One token request with `creds`; a 200 stores the token. The reply status, or the failure.
  Result<int> requestToken(const Backend& current, const orvane::OAuth2Client& creds);
  // New client credentials and a token with them, unless another renewal already replaced the
  // credentials of `seen_generation`; then only a token with the new ones.
  Error signOnAfresh(uint64_t seen_generation);

  const std::string unit_;
  std::shared_ptr<const log::Logger> logger_;

  std::mutex signon_mu_;  // one fresh sign-on at a time
  mutable std::mutex mu_;
  orvane::OAuth2Client creds_;                        // guarded by mu_ (replaced by a fresh sign-on)
  uint64_t creds_generation_ = 0;                     // guarded by mu_
  Backend backend_;                                   // guarded by mu_ (auth changes at renewals)
  std::shared_ptr<const orvane::OAuth2Token> token_;  // guarded by mu_
};

// Asks the agent core for the unit's client credentials (POST <addr>/idp/clients with
// User-Agent = userAgent, no Authorization) and signs on with them (NewClient).
Result<std::shared_ptr<Client>> NewSSOClient(const std::string& userAgent, const Backend& backend,
                                             const Backend& ssoBackend, std::shared_ptr<const log::Logger> logger);

// Builds the embedded agent core client (first token request), then renews once (second token
// request) for the token used towards services. Fails as a whole.
Result<std::shared_ptr<Client>> NewClient(const std::string& unit, const Backend& backend,
                                          const orvane::OAuth2Client& creds, std::shared_ptr<const log::Logger> logger);

}  // namespace plovet::su_orvane
