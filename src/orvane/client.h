#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_headers.h"
#include "base/result.h"
#include "orvane/backend.h"
#include "orvane/records.h"

namespace plovet::orvane {

// The outcome of one exchange with the daemon: status -1 with `err` for a request-level failure
// (also for a reply that does not decode into the reply record, with the body kept).
struct ExchangeResult {
  int status = -1;
  std::string statusText;  // the status line text, e.g. "200 OK"
  std::string body;
  Error err;
};

// Decodes a non-empty reply body into the caller's reply record.
using ReplyDecoder = std::function<Error(std::string_view body)>;

// Client is an authenticated client of the agent core's own REST API: it holds the token fetched
// once by NewClient and never renews it. Operations do not change it, so one client may be used
// from several threads at once (the HTTP client is safe for concurrent use).
class Client {
 public:
  Client(std::string unit, std::shared_ptr<const orvane::OAuth2Client> creds,
         std::shared_ptr<const OAuth2Token> token, std::shared_ptr<const Backend> backend);
  virtual ~Client() = default;
  Client(const Client&) = default;
  Client(Client&&) = default;
  Client& operator=(const Client&) = default;
  Client& operator=(Client&&) = default;

  // Succeeds when client credentials are present.
  Error GetToken() const;
  // The client id and client secret of the credentials (empty when there are none).
  std::pair<std::string, std::string> OAuth2Client() const;

  Result<orvane::Status> GetStatus() const;
  // A one-line (or two-line) description of the daemon and its registration, or an error text.
  std::string Status() const;

  Error Enable(const std::string& name) const;
  Error Disable(const std::string& name) const;
  Error Start(const std::string& name, bool async) const;
  Error Stop(const std::string& name, bool async) const;
  Error Kill(const std::string& name, bool async) const;
  Error ReloadUnits() const;
  Result<Unit> GetUnit(const std::string& name, bool external) const;
  Result<std::vector<Unit>> GetUnits() const;
  Error AttachUnit(const Location& location) const;
  Result<Identity> GetID() const;
  Result<Environment> GetEnv() const;
  Result<orvane::Registration> GetRegistration() const;
  Error Register(const std::string& forwardAuth, const RegistrationRequest& request) const;
  Error Unregister(const std::string& forwardAuth, bool force) const;
  Error UpdateUnit(const std::string& name, const UnitInfo& info) const;
  Error PullUnitSettings(bool force) const;
  Result<std::string> GetMetrics() const;
  Result<TCPForwardingTable> GetTCPFwdTable() const;
  Error AddTCPFwdPort(const TCPForwardingPort& port) const;
  Error DeleteTCPFwdPort(const std::string& id) const;
  Result<HostAliasTable> GetHostAliasTable() const;
  Error SetHostAliases(const HostAliasTable& table) const;
  Error DeleteHostAlias(const std::string& alias) const;

  const std::string& unit() const { return unit_; }

 protected:
  friend Result<Client> NewClient(const std::string& unit, const Backend& backend, const orvane::OAuth2Client& creds);

  // The error for a non-200 status: "api error, code: %d" for an empty reply, the tenant message
  // for the agent manager's tenant-change denial, else "api error, code: %d, reply: %s".
  static Error formatRestAPIError(int status, std::string_view reply);
  // The Authorization value for a token: "Bearer " followed by its access token.
  static std::string bearerAuth(const OAuth2Token& token) { return "Bearer " + token.AccessToken; }
  // The result of a unit operation: 404 names the unit, other statuses as formatRestAPIError.
  static Error unitError(const Error& err, int status, std::string_view reply, const std::string& name);

  // Sends to addr + apiBase + path (exchange) or addr + path (exchangeRaw). `request` is the
  // encoded JSON body; `reply` (may be empty) decodes a non-empty body whatever the status.
  ExchangeResult exchange(const std::string& method, const std::string& path, const HeaderMap& extraHeaders,
                          const std::optional<std::string>& request, const ReplyDecoder& reply) const;
  ExchangeResult exchangeRaw(const std::string& method, const std::string& path, const HeaderMap& extraHeaders,
                             const std::optional<std::string>& request, const ReplyDecoder& reply) const;

 private:
  ExchangeResult send(const std::string& method, const std::string& url, const HeaderMap& extraHeaders,
                      const std::optional<std::string>& request, const ReplyDecoder& reply) const;
  Error plainResult(const ExchangeResult& r) const;

  std::string unit_;
  std::shared_ptr<const orvane::OAuth2Client> creds_;
  std::shared_ptr<const OAuth2Token> token_;
  std::shared_ptr<const Backend> backend_;
};

// Fetches a token with the client credentials (POST <addr>/idp/token, form body, X-Unit-Name) and
// returns a client that sends it as bearer text. Of `backend` only addr, apiBase and cl are used.
Result<Client> NewClient(const std::string& unit, const Backend& backend, const orvane::OAuth2Client& creds);

}  // namespace plovet::orvane
