#include "orvane/sso_client.h"

#include <fmt/format.h>

#include "base/bounded_text.h"
#include "base/query.h"
#include "orvane/records_json.h"

namespace plovet::su_orvane {

Backend NewBackend(std::shared_ptr<ipc::HttpClient> client) {
  Backend backend;
  backend.client = std::move(client);
  return backend;
}

Client::Client(orvane::Client embedded, std::string unit, orvane::OAuth2Client creds, Backend backend,
               std::shared_ptr<const log::Logger> logger)
    : orvane::Client(std::move(embedded)),
      unit_(std::move(unit)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      creds_(std::move(creds)),
      backend_(std::move(backend)) {}

// Returns a copy taken under mu_, so a request keeps one matching address and bearer text, and
// holds the HTTP client alive, even if a renewal swaps `auth` meanwhile.
Backend Client::backend() const {
  std::lock_guard lock(mu_);
  return backend_;
}

namespace {

// Asks the agent core for client credentials of the unit `userAgent` (no Authorization).
Result<orvane::OAuth2Client> RequestClientCredentials(const Backend& backend, const std::string& userAgent) {
  if (!backend.client) return Fail(Error("no HTTP client to reach the agent core"));
  ipc::HttpRequest req;
  req.method = "POST";
  req.url = backend.addr + "/idp/clients";
  SetHeader(req.headers, "User-Agent", userAgent);

  Result<ipc::HttpResponse> resp = backend.client->Do(req);
  if (!resp) return Fail(resp.error());
  orvane::OAuth2Client creds;
  // The body is decoded before the status is looked at: a 403 with the plain text `denied` is
  // reported as a JSON error, a 403 with a JSON body by the status message below.
  if (!resp->body.empty()) {
    if (Error err = jsoncodec::Unmarshal(resp->body, creds)) return Fail(err);
  }
  if (resp->status != 200) {
    return Fail(Error(fmt::format("sso authorization failed, code: {}, reply: {}", resp->status, BoundedText(resp->body))));
  }
  return creds;
}

}  // namespace

Result<int> Client::requestToken(const Backend& current, const orvane::OAuth2Client& creds) {
  if (!current.client) return Fail(Error("no HTTP client to reach the agent core"));
  ipc::HttpRequest req;
  req.method = "POST";
  req.url = current.addr + "/idp/token";
  req.body = EncodeQuery({{"client_id", creds.ClientID},
                                 {"client_secret", creds.ClientSecret},
                                 {"grant_type", "client_credentials"}});
  SetHeader(req.headers, "Content-Type", "application/x-www-form-urlencoded");
  SetHeader(req.headers, "User-Agent", unit_);

  Result<ipc::HttpResponse> resp = current.client->Do(req);
  if (!resp) return Fail(resp.error());
  // An unknown client is answered in whatever form the endpoint likes; only its status matters.
  if (resp->status == 401) return 401;
  auto token = std::make_shared<orvane::OAuth2Token>();
  if (!resp->body.empty()) {
    if (Error err = jsoncodec::Unmarshal(resp->body, *token)) return Fail(err);
  }
  if (resp->status != 200) return resp->status;

  // Nothing is stored before this point, so each earlier return leaves the old token in use. The
  // token and its bearer text change under one lock and cannot be seen mismatched.
  std::string auth = bearerAuth(*token);
  std::lock_guard lock(mu_);
  token_ = std::move(token);
  backend_.auth = std::move(auth);
  return 200;
}

Error Client::RefreshToken() {
  Backend current;
  orvane::OAuth2Client creds;
  uint64_t generation = 0;
  {
    // The generation is read together with the credentials it belongs to; signOnAfresh compares it
    // to learn whether another thread replaced them during the request.
    std::lock_guard lock(mu_);
    current = backend_;
    creds = creds_;
    generation = creds_generation_;
  }
  Result<int> status = requestToken(current, creds);
  if (!status) return status.error();
  if (*status == 401) return signOnAfresh(generation);
  // The reply of a failed renewal is left out of the error: it is the token endpoint's answer.
  if (*status != 200) return Error(fmt::format("api error, code: {}", *status));
  return {};
}

// Holds signon_mu_ through its HTTP requests, so callers refused at the same time queue here. Say
// two threads both saw generation 0 and got a 401: the first fetches credentials and raises it to
// 1, the second then finds 1 instead of 0 and asks just for a token.
Error Client::signOnAfresh(uint64_t seen_generation) {
  std::lock_guard signon(signon_mu_);
  Backend current;
  orvane::OAuth2Client creds;
  bool replaced = false;
  {
    std::lock_guard lock(mu_);
    current = backend_;
    creds = creds_;
    replaced = creds_generation_ != seen_generation;
  }
  if (!replaced) {
    logger_->Warn("Token renewal refused as unauthorised. Signing on afresh");
    auto fresh = RequestClientCredentials(current, unit_);
    if (!fresh) return Error::WrapPrefix("api error, code: 401; signing on afresh", fresh.error());
    // Keeps a copy for the token request below, since `fresh` is moved from next. The lock ends
    // with this block; requestToken locks mu_ itself and would deadlock otherwise.
    creds = *fresh;
    std::lock_guard lock(mu_);
    creds_ = std::move(*fresh);
    ++creds_generation_;
  }
  Result<int> status = requestToken(current, creds);
  if (!status) return status.error();
  // A second 401 ends here as an error, not in another round. Credentials stored above stay, so
  // the next renewal starts with them.
  if (*status != 200) return Error(fmt::format("api error, code: {}", *status));
  if (!replaced) logger_->Info("Signed on afresh");
  return {};
}

gateways::Response Client::DoRequest(const std::string& method, const std::string& path,
                                     const std::optional<std::string>& json_body, const HeaderMap& headers) {
  Backend current = backend();
  if (!current.client) return {-1, "", Error("no HTTP client to reach the agent core")};
  ipc::HttpRequest req;
  req.method = method;
  req.url = current.addr + path;
  req.body = json_body.value_or("");
  if (!req.body.empty()) SetHeader(req.headers, "Content-Type", "application/json");
  for (const auto& [name, values] : headers) {
    for (const auto& value : values) AddHeader(req.headers, name, value);
  }
  if (!current.userAgent.empty()) SetHeader(req.headers, "User-Agent", current.userAgent);
  if (!current.auth.empty()) {
    SetHeader(req.headers, "Authorization", current.auth);
  } else {
    DeleteHeader(req.headers, "Authorization");
  }

  Result<ipc::HttpResponse> resp = current.client->Do(req);
  if (!resp) return {-1, "", resp.error()};
  return {resp->status, std::move(resp->body), {}, GetHeader(resp->headers, "Retry-After")};
}

std::string Client::Describe() const {
  Backend current = backend();
  jsoncodec::OrderedJson backendView = jsoncodec::OrderedJson::object();
  backendView["addr"] = current.addr;
  backendView["apiBase"] = current.apiBase;
  backendView["userAgent"] = current.userAgent;
  jsoncodec::OrderedJson view = jsoncodec::OrderedJson::object();
  view["unit"] = unit_;
  view["backend"] = std::move(backendView);
  return jsoncodec::Dump(view);
}

Result<std::shared_ptr<Client>> NewClient(const std::string& unit, const Backend& backend,
                                          const orvane::OAuth2Client& creds, std::shared_ptr<const log::Logger> logger) {
  orvane::Backend coreBackend(backend.addr, "/api/agent/v1", backend.client);
  Result<orvane::Client> embedded = orvane::NewClient(unit, coreBackend, creds);
  if (!embedded) return Fail(embedded.error());

  auto client = std::make_shared<Client>(std::move(*embedded), unit, creds, backend, logger);
  if (Error err = client->RefreshToken()) return Fail(err);
  {
    // The lock must end before Describe below, which takes mu_ again.
    std::lock_guard lock(client->mu_);
    client->backend_.userAgent = unit;
  }
  client->logger_->Debug("[NewClient] Successfully created su_orvane client",
                         {log::Json("newClient", client->Describe())});
  return client;
}

Result<std::shared_ptr<Client>> NewSSOClient(const std::string& userAgent, const Backend& backend,
                                             const Backend& ssoBackend, std::shared_ptr<const log::Logger> logger) {
  auto creds = RequestClientCredentials(ssoBackend, userAgent);
  if (!creds) return Fail(creds.error());
  return NewClient(userAgent, backend, *creds, std::move(logger));
}

}  // namespace plovet::su_orvane
