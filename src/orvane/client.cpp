/*
 * Turns calls on an agent core client into HTTP requests to the daemon, and the replies back into
 * records or errors. NewClient comes first: it trades the client credentials for a token and
 * builds a Backend that carries the resulting Authorization value. After that an operation picks a
 * method, a path and an optional JSON body, and send issues the request and runs the decoder on
 * the reply. The outcome is then judged with a request failure ahead of the HTTP status, and only
 * 200 counts as success. Credentials, token and backend are held through shared pointers to const
 * objects, so copies of a client share them.
 */
#include "orvane/client.h"

#include <fmt/format.h>

#include "base/bounded_text.h"
#include "base/query.h"
#include "orvane/records_json.h"

namespace plovet::orvane {

namespace {

const char* BoolText(bool b) { return b ? "true" : "false"; }

// The decoder keeps a reference to the record, so the record must outlive the exchange call;
// callers pass a local variable and use the decoder within the same statement.
template <class T>
ReplyDecoder DecodeInto(T& reply) {
  return [&reply](std::string_view body) { return jsoncodec::Unmarshal(body, reply); };
}

// The record of an agent core error reply; only these two keys are read.
struct RestAPIErrorReply {
  std::string Domain;
  std::string Code;
};

Error Decode(const jsoncodec::Json& j, RestAPIErrorReply& out, std::string_view) {
  return jsoncodec::ObjectReader(j, "RestAPIError").Field("domain", out.Domain).Field("code", out.Code).Finish();
}

}  // namespace

// Sends nothing. The credentials may be null, which GetToken and OAuth2Client check for, but the
// backend must not be, since send dereferences it unconditionally.
Client::Client(std::string unit, std::shared_ptr<const orvane::OAuth2Client> creds,
               std::shared_ptr<const OAuth2Token> token, std::shared_ptr<const Backend> backend)
    : unit_(std::move(unit)), creds_(std::move(creds)), token_(std::move(token)), backend_(std::move(backend)) {}

// Any status other than 200 is an error, other 2xx codes included: 204 with an empty body gives
// "api error, code: 204".
Error Client::formatRestAPIError(int status, std::string_view reply) {
  if (status == 200) return {};
  if (reply.empty()) return Error(fmt::format("api error, code: {}", status));
  RestAPIErrorReply decoded;
  // A reply that is not an error record still gets the generic text below.
  (void)jsoncodec::Unmarshal(reply, decoded);
  // Domain, code and message text must all match, so an AccessDeniedError with another cause keeps
  // its reply text in the generic error.
  if (decoded.Domain == "agent_manager" && decoded.Code == "AccessDeniedError" &&
      reply.find("failed to validate possible tenant change: no access to tenant") != std::string_view::npos) {
    return Error("the agent belongs to a tenant which cannot be accessed with the given credentials");
  }
  return Error(fmt::format("api error, code: {}, reply: {}", status, BoundedText(reply)));
}

// The request failure is tested first because the status is still -1 then and would otherwise end
// up in the message as a code.
Error Client::unitError(const Error& err, int status, std::string_view reply, const std::string& name) {
  if (err) return err;
  if (status == 404) return Error(fmt::format("unit {} not found", name));
  if (status == 200) return {};
  return formatRestAPIError(status, reply);
}

ExchangeResult Client::exchange(const std::string& method, const std::string& path, const HeaderMap& extraHeaders,
                                const std::optional<std::string>& request, const ReplyDecoder& reply) const {
  return send(method, backend_->addr() + backend_->apiBase() + path, extraHeaders, request, reply);
}

ExchangeResult Client::exchangeRaw(const std::string& method, const std::string& path, const HeaderMap& extraHeaders,
                                   const std::optional<std::string>& request, const ReplyDecoder& reply) const {
  return send(method, backend_->addr() + path, extraHeaders, request, reply);
}

// Both exchange variants end here. The result starts with status -1 and gets the real status only
// once the request has succeeded and the decoder, if there is one, has accepted the body.
ExchangeResult Client::send(const std::string& method, const std::string& url, const HeaderMap& extraHeaders,
                            const std::optional<std::string>& request, const ReplyDecoder& reply) const {
  ExchangeResult result;
  if (!backend_->cl()) {
    result.err = Error("no HTTP client to reach the agent core");
    return result;
  }
  ipc::HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = request.value_or("");
  if (!req.body.empty()) SetHeader(req.headers, "Content-Type", "application/json");
  for (const auto& [name, values] : extraHeaders) {
    for (const auto& value : values) AddHeader(req.headers, name, value);
  }
  // The client's own headers are set after the extra ones, so the backend decides the unit name
  // and the authorization. Without an auth value, an Authorization entry among the extra headers
  // is removed too.
  SetHeader(req.headers, "X-Unit-Name", backend_->userAgent());
  if (!backend_->auth().empty()) {
    SetHeader(req.headers, "Authorization", backend_->auth());
  } else {
    DeleteHeader(req.headers, "Authorization");
  }

  Result<ipc::HttpResponse> resp = backend_->cl()->Do(req);
  if (!resp) {
    result.err = resp.error();
    return result;
  }
  // Operations without a reply record pass nullptr, which makes an empty std::function; calling
  // that would throw, hence the test. The decoder runs before the status is looked at.
  if (!resp->body.empty() && reply) {
    if (Error err = reply(resp->body)) {
      result.body = std::move(resp->body);
      result.err = err;
      return result;
    }
  }
  result.status = resp->status;
  result.statusText = std::move(resp->status_line);
  result.body = std::move(resp->body);
  return result;
}

// Used where a 404 has no unit to name; it then reads as an ordinary API error with its code.
Error Client::plainResult(const ExchangeResult& r) const {
  if (r.err) return r.err;
  return formatRestAPIError(r.status, r.body);
}

Error Client::GetToken() const {
  if (!creds_) return Error("client credentials not set");
  return {};
}

std::pair<std::string, std::string> Client::OAuth2Client() const {
  if (!creds_) return {};
  return {creds_->ClientID, creds_->ClientSecret};
}

Result<orvane::Status> Client::GetStatus() const {
  // The namespace is needed because inside the class the plain name Status means the method.
  orvane::Status status;
  // The exchange fills the record before plainResult judges the outcome, so on an error the record
  // may hold partial data and is dropped. The other getters that return a record follow the same
  // pattern.
  Error err = plainResult(exchange("GET", "/status", {}, std::nullopt, DecodeInto(status)));
  if (err) return Fail(err);
  return status;
}

// Makes up to two requests, and asks for the registration only after the status call succeeds. A
// failure comes back as ordinary text, so callers that must tell the two apart need GetStatus and
// GetRegistration.
std::string Client::Status() const {
  Result<orvane::Status> status = GetStatus();
  if (!status) return status.error().message();
  Result<orvane::Registration> registration = GetRegistration();
  if (!registration) return registration.error().message();
  std::string text = fmt::format("server at {} is running since {} [uptime={}]", status->Location,
                                 status->StartTime, status->Uptime);
  // An empty server name means there is nothing to report about registration, and the text stays
  // at one line.
  if (!registration->Server.empty()) {
    text += registration->Cloud ? fmt::format("\nregistered on cloud server {}", registration->Server)
                                : fmt::format("\nregistered on server {}", registration->Server);
  }
  return text;
}

// No decoder is passed, so the reply body stays raw text and matters only for the error message.
Error Client::Enable(const std::string& name) const {
  ExchangeResult r = exchange("PUT", "/units/" + name + "/enabled", {}, std::nullopt, nullptr);
  return unitError(r.err, r.status, r.body, name);
}

Error Client::Disable(const std::string& name) const {
  ExchangeResult r = exchange("PUT", "/units/" + name + "/disabled", {}, std::nullopt, nullptr);
  return unitError(r.err, r.status, r.body, name);
}

// With name "db" and async true the path is "/units/db/started?async=true".
Error Client::Start(const std::string& name, bool async) const {
  ExchangeResult r =
      exchange("PUT", fmt::format("/units/{}/started?async={}", name, BoolText(async)), {}, std::nullopt, nullptr);
  return unitError(r.err, r.status, r.body, name);
}

Error Client::Stop(const std::string& name, bool async) const {
  ExchangeResult r =
      exchange("PUT", fmt::format("/units/{}/stopped?async={}", name, BoolText(async)), {}, std::nullopt, nullptr);
  return unitError(r.err, r.status, r.body, name);
}

// Uses the same endpoint as Stop; only the added force=true makes the difference.
Error Client::Kill(const std::string& name, bool async) const {
  ExchangeResult r = exchange("PUT", fmt::format("/units/{}/stopped?async={}&force=true", name, BoolText(async)), {},
                              std::nullopt, nullptr);
  return unitError(r.err, r.status, r.body, name);
}

Error Client::ReloadUnits() const { return plainResult(exchange("PUT", "/units/reload", {}, std::nullopt, nullptr)); }

Result<Unit> Client::GetUnit(const std::string& name, bool external) const {
  Unit unit;
  ExchangeResult r =
      exchange("GET", fmt::format("/units/{}?external={}", name, BoolText(external)), {}, std::nullopt, DecodeInto(unit));
  if (Error err = unitError(r.err, r.status, r.body, name)) return Fail(err);
  return unit;
}

Result<std::vector<Unit>> Client::GetUnits() const {
  std::vector<Unit> units;
  if (Error err = plainResult(exchange("GET", "/units", {}, std::nullopt, DecodeInto(units)))) return Fail(err);
  return units;
}

Error Client::AttachUnit(const Location& location) const {
  return plainResult(exchange("POST", "/units/attached", {}, Marshal(location), nullptr));
}

Result<Identity> Client::GetID() const {
  Identity identity;
  if (Error err = plainResult(exchange("GET", "/id", {}, std::nullopt, DecodeInto(identity)))) return Fail(err);
  return identity;
}

Result<Environment> Client::GetEnv() const {
  Environment env;
  if (Error err = plainResult(exchange("GET", "/env?all=true", {}, std::nullopt, DecodeInto(env)))) return Fail(err);
  return env;
}

Result<orvane::Registration> Client::GetRegistration() const {
  orvane::Registration registration;
  if (Error err = plainResult(exchange("GET", "/registration", {}, std::nullopt, DecodeInto(registration)))) {
    return Fail(err);
  }
  return registration;
}

// The caller's authorization travels in a header of its own because send reserves Authorization
// for this client's token.
Error Client::Register(const std::string& forwardAuth, const RegistrationRequest& request) const {
  HeaderMap extra;
  AddHeader(extra, "X-Forward-Authorization", forwardAuth);
  return plainResult(exchange("PUT", "/registration", extra, Marshal(request), nullptr));
}

Error Client::Unregister(const std::string& forwardAuth, bool force) const {
  HeaderMap extra;
  AddHeader(extra, "X-Forward-Authorization", forwardAuth);
  return plainResult(exchange("DELETE", fmt::format("/registration?force={}", BoolText(force)), extra, std::nullopt, nullptr));
}

// Unlike the other operations on a named unit, this one goes through plainResult, so a 404 gives
// the generic API error instead of "unit ... not found".
Error Client::UpdateUnit(const std::string& name, const UnitInfo& info) const {
  return plainResult(exchange("PUT", "/units/" + name, {}, Marshal(info), nullptr));
}

Error Client::PullUnitSettings(bool force) const {
  return plainResult(
      exchange("POST", fmt::format("/commands/settings/pull?force={}", BoolText(force)), {}, std::nullopt, nullptr));
}

Result<std::string> Client::GetMetrics() const {
  ExchangeResult r = exchangeRaw("GET", "/metrics", {}, std::nullopt, nullptr);
  if (r.err) return Fail(r.err);
  if (r.status != 200) return Fail(formatRestAPIError(r.status, r.body));
  // The explicit move is needed to avoid a copy: a member of a local object is not moved
  // automatically on return.
  return std::move(r.body);
}

Result<TCPForwardingTable> Client::GetTCPFwdTable() const {
  TCPForwardingTable table;
  if (Error err = plainResult(exchange("GET", "/tcp_forwarding", {}, std::nullopt, DecodeInto(table)))) return Fail(err);
  return table;
}

Error Client::AddTCPFwdPort(const TCPForwardingPort& port) const {
  return plainResult(exchange("POST", "/tcp_forwarding/ports", {}, Marshal(port), nullptr));
}

Error Client::DeleteTCPFwdPort(const std::string& id) const {
  return plainResult(exchange("DELETE", "/tcp_forwarding/ports/" + id, {}, std::nullopt, nullptr));
}

Result<HostAliasTable> Client::GetHostAliasTable() const {
  HostAliasTable table;
  if (Error err = plainResult(exchange("GET", "/host_aliases", {}, std::nullopt, DecodeInto(table)))) return Fail(err);
  return table;
}

// The table goes out whole in one request, whereas DeleteHostAlias names a single alias in the
// path.
Error Client::SetHostAliases(const HostAliasTable& table) const {
  return plainResult(exchange("POST", "/host_aliases", {}, Marshal(table), nullptr));
}

Error Client::DeleteHostAlias(const std::string& alias) const {
  return plainResult(exchange("DELETE", "/host_aliases/" + alias, {}, std::nullopt, nullptr));
}

// Talks to the HTTP client directly, since there is no Client and no token yet. The given
// backend's own auth and userAgent are not read; the new backend gets the bearer value and the
// unit name in their place.
Result<Client> NewClient(const std::string& unit, const Backend& backend, const orvane::OAuth2Client& creds) {
  if (!backend.cl()) return Fail(Error("no HTTP client to reach the agent core"));
  ipc::HttpRequest req;
  req.method = "POST";
  req.url = backend.addr() + "/idp/token";
  // The token endpoint takes a form-encoded body, unlike the JSON bodies of the REST operations,
  // so the content type is set here by hand.
  req.body = EncodeQuery({{"client_id", creds.ClientID},
                         {"client_secret", creds.ClientSecret},
                         {"grant_type", "client_credentials"}});
  SetHeader(req.headers, "Content-Type", "application/x-www-form-urlencoded");
  SetHeader(req.headers, "X-Unit-Name", unit);

  Result<ipc::HttpResponse> resp = backend.cl()->Do(req);
  if (!resp) return Fail(resp.error());
  auto token = std::make_shared<OAuth2Token>();
  if (!resp->body.empty()) {
    if (Error err = jsoncodec::Unmarshal(resp->body, *token)) return Fail(err);
  }
  if (resp->status != 200) return Fail(Error(fmt::format("api error, code: {}", resp->status)));

  // The bearer value must be built before the token is moved into the client below, as the pointer
  // is null after the move. The backend and the credentials are copied, so the caller's objects
  // need not outlive the client.
  auto sharedBackend =
      std::make_shared<const Backend>(backend.addr(), backend.apiBase(), backend.cl(), Client::bearerAuth(*token), unit);
  return Client(unit, std::make_shared<const orvane::OAuth2Client>(creds), std::move(token), std::move(sharedBackend));
}

}  // namespace plovet::orvane
