/*
 * Checks the client by the requests it makes and by what it does with scripted replies, without a
 * network. A test queues replies or transport errors on the ScriptedHttpClient, calls the client,
 * then compares the recorded requests or the resulting value or error text. The fixture's scripted
 * transport is shared with the clients through their Backend, so a reply has to be queued before
 * the call that consumes it. Signing on uses up one reply itself, which is why most tests begin
 * with SignedOn() and queue their own replies after it.
 */
#include "orvane/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "orvane/scripted_http_client.h"

namespace plovet::orvane {
namespace {

using ::testing::HasSubstr;
using testing::ScriptedHttpClient;

// Drops the value and keeps the error, so that calls returning a Result fit the same
// std::function<Error()> column as calls returning a bare Error. A default Error converts to false
// and stands for success.
template <class T>
Error ErrOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

constexpr const char* kTokenReply = R"({"token_type":"bearer","expires_in":3600,"access_token":"tok-1"})";

class OrvaneClientTest : public ::testing::Test {
 protected:
  // A client signed on with the token "tok-1"; the token request is dropped from the record.
  Client SignedOn() {
    // Queued before NewClient because the token is requested during construction, not at the first
    // operation.
    http_->Push(200, kTokenReply);
    Result<Client> client = NewClient("plovet", Backend("http://localhost", "/api/agent/v1", http_), creds_);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    // The token request stays in the record, where front() still finds it. Only this count lets
    // RequestsSinceSignOn() leave it out.
    requestsBefore_ = http_->Requests().size();
    return *client;
  }
  // Returns a copy, so a test can index its headers with operator[] and keep it across later
  // calls. At least one request must have been recorded, as back() on an empty record is
  // undefined.
  ipc::HttpRequest LastRequest() const { return http_->Requests().back(); }
  size_t RequestsSinceSignOn() const { return http_->Requests().size() - requestsBefore_; }

  std::shared_ptr<ScriptedHttpClient> http_ = std::make_shared<ScriptedHttpClient>();
  // Picked to need escaping: a blank in the id, and "&", "=", "/" and a two-byte UTF-8 letter in
  // the secret. Sent raw, the "&" would end the secret early.
  OAuth2Client creds_{"unit id", "s3cr&t=/é"};
  size_t requestsBefore_ = 0;
};

TEST_F(OrvaneClientTest, NewClientSendsTheFormEncodedTokenRequestAndUsesTheToken) {
  Client client = SignedOn();
  ipc::HttpRequest token = http_->Requests().front();
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.url, "http://localhost/idp/token");
  // Keys come in byte order. The blank turns into "+", "&" into "%26", "=" into "%3D", "/" into
  // "%2F", and the last letter into its two bytes, "%C3%A9".
  EXPECT_EQ(token.body, "client_id=unit+id&client_secret=s3cr%26t%3D%2F%C3%A9&grant_type=client_credentials");
  EXPECT_EQ(GetHeader(token.headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(GetHeader(token.headers, "X-Unit-Name"), "plovet");
  // No token exists yet at this point, so the request that fetches it must not carry a bearer
  // header.
  EXPECT_FALSE(HasHeader(token.headers, "Authorization"));

  // The "extra" array must not make decoding fail, so a daemon may send more than the checked
  // fields.
  http_->Push(200, R"({"version":"2.1","pid":42,"state":"running","extra":[1,2]})");
  Result<orvane::Status> status = client.GetStatus();
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->Version, "2.1");
  EXPECT_EQ(status->PID, 42);
  EXPECT_EQ(status->State, "running");
  ipc::HttpRequest get = LastRequest();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "http://localhost/api/agent/v1/status");
  EXPECT_EQ(GetHeader(get.headers, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(GetHeader(get.headers, "X-Unit-Name"), "plovet");
  EXPECT_FALSE(HasHeader(get.headers, "Content-Type"));
  EXPECT_EQ(get.body, "");
}

// The reply is decoded before its status is judged: 401 with valid JSON gives the api error, while
// 500 with "oops" gives the JSON error and the status is lost. Unlike the errors of operations,
// the 401 text here does not quote the reply.
TEST_F(OrvaneClientTest, NewClientFailures) {
  const Error refused("connection refused");
  struct Case {
    // A function rather than a ready reply, so that each case queues its outcome just before its
    // own NewClient call.
    std::function<void()> script;
    std::string want;
  } cases[] = {
      {[&] { http_->Push(401, R"({"domain":"idp","code":"denied"})"); }, "api error, code: 401"},
      {[&] { http_->Push(500, "oops"); }, "invalid JSON document"},
      {[&] { http_->Push(200, R"({"access_token":5})"); }, "json: cannot unmarshal number into field OAuth2Token.access_token of type string"},
      {[&] { http_->PushError(refused); }, "connection refused"},
  };
  for (const auto& c : cases) {
    c.script();
    Result<Client> client = NewClient("plovet", Backend("http://localhost", "/api/agent/v1", http_), creds_);
    ASSERT_FALSE(client.has_value()) << c.want;
    EXPECT_EQ(client.error().message(), c.want);
  }
  // The table compares text only. Has(refused) checks that the error itself comes through, so a
  // caller can still recognise it.
  http_->PushError(refused);
  Result<Client> client = NewClient("plovet", Backend("http://localhost", "/api/agent/v1", http_), creds_);
  EXPECT_TRUE(client.error().Has(refused)) << "transport failures are returned unchanged";
}

// An empty 200 reply counts as success and leaves the record at its defaults. The token is then
// "", and later requests carry "Bearer " with its trailing blank instead of no header.
TEST_F(OrvaneClientTest, EmptyTokenReplyGivesABareBearerWord) {
  http_->Push(200, "");
  Result<Client> client = NewClient("plovet", Backend("http://localhost", "/api/agent/v1", http_), creds_);
  ASSERT_TRUE(client.has_value());
  http_->Push(200, "");
  Result<orvane::Status> status = client->GetStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Version, "");
  EXPECT_EQ(status->PID, 0);
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer ");
}

// One row per operation, all run through the same loop. Two rows pin down less obvious results:
// the aliases {b, a} are written sorted as {"a":"1","b":"2"}, and the port id "p/1" goes into the
// path with its slash unescaped.
TEST_F(OrvaneClientTest, OperationsSendTheirRequests) {
  Client client = SignedOn();
  struct Case {
    std::string name;
    std::function<Error()> call;
    std::string method;
    // Holds the whole path after the host, because GetMetrics asks for "/metrics", outside the
    // "/api/agent/v1" prefix the other rows share.
    std::string url;
    std::string body;
  } cases[] = {
      {"Enable", [&] { return client.Enable("u1"); }, "PUT", "/api/agent/v1/units/u1/enabled", ""},
      {"Disable", [&] { return client.Disable("u1"); }, "PUT", "/api/agent/v1/units/u1/disabled", ""},
      {"Start", [&] { return client.Start("u1", true); }, "PUT", "/api/agent/v1/units/u1/started?async=true", ""},
      {"Stop", [&] { return client.Stop("u1", false); }, "PUT", "/api/agent/v1/units/u1/stopped?async=false", ""},
      {"Kill", [&] { return client.Kill("u1", true); }, "PUT", "/api/agent/v1/units/u1/stopped?async=true&force=true", ""},
      {"ReloadUnits", [&] { return client.ReloadUnits(); }, "PUT", "/api/agent/v1/units/reload", ""},
      {"GetUnit", [&] { return ErrOf(client.GetUnit("x", false)); }, "GET", "/api/agent/v1/units/x?external=false", ""},
      {"GetUnits", [&] { return ErrOf(client.GetUnits()); }, "GET", "/api/agent/v1/units", ""},
      {"AttachUnit", [&] { return client.AttachUnit(Location{"http://127.0.0.1:1"}); }, "POST", "/api/agent/v1/units/attached",
       R"({"url":"http://127.0.0.1:1"})"},
      {"GetID", [&] { return ErrOf(client.GetID()); }, "GET", "/api/agent/v1/id", ""},
      {"GetEnv", [&] { return ErrOf(client.GetEnv()); }, "GET", "/api/agent/v1/env?all=true", ""},
      {"GetRegistration", [&] { return ErrOf(client.GetRegistration()); }, "GET", "/api/agent/v1/registration", ""},
      {"Unregister", [&] { return client.Unregister("fwd", true); }, "DELETE", "/api/agent/v1/registration?force=true", ""},
      {"UpdateUnit", [&] { return client.UpdateUnit("u1", UnitInfo{"u1", "http://a:1", 7}); }, "PUT", "/api/agent/v1/units/u1",
       R"({"name":"u1","location":"http://a:1","pid":7})"},
      {"PullUnitSettings", [&] { return client.PullUnitSettings(false); }, "POST", "/api/agent/v1/commands/settings/pull?force=false", ""},
      {"GetMetrics", [&] { return ErrOf(client.GetMetrics()); }, "GET", "/metrics", ""},
      {"GetTCPFwdTable", [&] { return ErrOf(client.GetTCPFwdTable()); }, "GET", "/api/agent/v1/tcp_forwarding", ""},
      {"AddTCPFwdPort", [&] { return client.AddTCPFwdPort(TCPForwardingPort{"s", "t", "", true}); }, "POST",
       "/api/agent/v1/tcp_forwarding/ports", R"({"sourceAddress":"s","targetAddress":"t","tlsMitm":"","usesHostAlias":true})"},
      {"DeleteTCPFwdPort", [&] { return client.DeleteTCPFwdPort("p/1"); }, "DELETE", "/api/agent/v1/tcp_forwarding/ports/p/1", ""},
      {"GetHostAliasTable", [&] { return ErrOf(client.GetHostAliasTable()); }, "GET", "/api/agent/v1/host_aliases", ""},
      {"SetHostAliases", [&] { return client.SetHostAliases({{"b", "2"}, {"a", "1"}}); }, "POST", "/api/agent/v1/host_aliases",
       R"({"a":"1","b":"2"})"},
      {"DeleteHostAlias", [&] { return client.DeleteHostAlias("a"); }, "DELETE", "/api/agent/v1/host_aliases/a", ""},
  };
  for (const auto& c : cases) {
    // The empty 200 reply has to satisfy operations that decode a record as well as those that do
    // not.
    http_->Push(200);
    Error err = c.call();
    EXPECT_FALSE(err) << c.name << ": " << err.message();
    ipc::HttpRequest req = LastRequest();
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.url, "http://localhost" + c.url) << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    // Content-Type goes with a body, not with the method: Enable is a PUT without a body and must
    // not announce JSON.
    EXPECT_EQ(GetHeader(req.headers, "Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    EXPECT_EQ(GetHeader(req.headers, "Authorization"), "Bearer tok-1") << c.name;
  }
  // Catches an operation that sends more than one request, such as a repeated sign-on, which
  // LastRequest() alone would not show.
  EXPECT_EQ(RequestsSinceSignOn(), std::size(cases));
}

TEST_F(OrvaneClientTest, RegisterForwardsTheCallersAuthorizationSeparately) {
  Client client = SignedOn();
  http_->Push(200);
  RegistrationRequest request;
  request.Server = "https://mgmt";
  request.TenantID = "t1";
  request.OAuthClientSecret = "handed-over";
  ASSERT_FALSE(client.Register("Bearer forwarded", request));
  ipc::HttpRequest req = LastRequest();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.url, "http://localhost/api/agent/v1/registration");
  // Comparing whole vectors proves that each header has exactly one value: the caller's
  // authorization is neither appended to the client's own nor put in its place.
  EXPECT_EQ(req.headers["X-Forward-Authorization"], std::vector<std::string>{"Bearer forwarded"});
  EXPECT_EQ(req.headers["Authorization"], std::vector<std::string>{"Bearer tok-1"});
  // Unset members are not all left out: "cloud" and "origin" are written with their default
  // values.
  EXPECT_EQ(req.body, R"({"cloud":false,"origin":"","server":"https://mgmt","tenantId":"t1","oauthClientSecret":"handed-over"})");
}

TEST_F(OrvaneClientTest, ErrorRepliesOfOperationsWithoutReplyRecord) {
  Client client = SignedOn();
  // Both 403 replies have the same domain and code, so only the message can select the tenant
  // text. With the message "no", the general form is expected.
  const std::string tenantDenied =
      R"({"domain":"agent_manager","code":"AccessDeniedError","message":"failed to validate possible tenant change: no access to tenant"})";
  const std::string otherDenied = R"({"domain":"agent_manager","code":"AccessDeniedError","message":"no"})";
  struct Case {
    int status;
    std::string reply;
    std::string want;
  } cases[] = {
      {403, tenantDenied, "the agent belongs to a tenant which cannot be accessed with the given credentials"},
      {403, otherDenied, "api error, code: 403, reply: " + otherDenied},
      {500, "", "api error, code: 500"},
      {500, "<html>down</html>", "api error, code: 500, reply: <html>down</html>"},
  };
  // ReloadUnits() has no record to decode, so an HTML page is quoted as it came instead of causing
  // a JSON error. An empty reply drops the ", reply: " part altogether.
  for (const auto& c : cases) {
    http_->Push(c.status, c.reply);
    EXPECT_EQ(client.ReloadUnits().message(), c.want);
  }
}

TEST_F(OrvaneClientTest, ErrorRepliesOfOperationsWithReplyRecordAreDecodedFirst) {
  Client client = SignedOn();
  http_->Push(500, "<html>down</html>");
  Result<orvane::Status> status = client.GetStatus();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid JSON document");

  // Valid JSON gets past decoding, so this time the status decides and the message quotes the
  // reply.
  http_->Push(503, R"({"domain":"x","code":"y"})");
  status = client.GetStatus();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), R"(api error, code: 503, reply: {"domain":"x","code":"y"})");
}

TEST_F(OrvaneClientTest, UnitOperationsNameTheMissingUnit) {
  Client client = SignedOn();
  // The body is valid JSON, so that the 404 and not a decoding error determines the message.
  http_->Push(404, R"({"name":""})");
  Result<Unit> unit = client.GetUnit("x", false);
  ASSERT_FALSE(unit.has_value());
  EXPECT_EQ(unit.error().message(), "unit x not found");

  // Statuses other than 404 keep the general text without the unit's name, and transport errors
  // still carry the original error.
  http_->Push(409, "busy");
  EXPECT_EQ(client.Enable("u1").message(), "api error, code: 409, reply: busy");
  const Error down("socket closed");
  http_->PushError(down);
  EXPECT_TRUE(client.Stop("u1", false).Has(down));
}

// Status() returns plain text in every case, with an error's message standing in for the
// description. An empty server means unregistered and leaves out the second line; otherwise
// "cloud" chooses between its two wordings.
TEST_F(OrvaneClientTest, StatusDescribesTheDaemonAndItsRegistration) {
  Client client = SignedOn();
  const std::string status = R"({"location":"/opt/x","startTime":"2026-01-02T03:04:05Z","uptime":"1h"})";
  struct Case {
    std::string registration;
    std::string want;
  } cases[] = {
      {R"({"server":""})", "server at /opt/x is running since 2026-01-02T03:04:05Z [uptime=1h]"},
      {R"({"cloud":true,"server":"https://c"})",
       "server at /opt/x is running since 2026-01-02T03:04:05Z [uptime=1h]\nregistered on cloud server https://c"},
      {R"({"cloud":false,"server":"https://s"})",
       "server at /opt/x is running since 2026-01-02T03:04:05Z [uptime=1h]\nregistered on server https://s"},
      {R"({"cloud":"yes"})", "json: cannot unmarshal string into field Registration.cloud of type bool"},
  };
  for (const auto& c : cases) {
    // The order matters: the daemon's status is requested first, its registration second.
    http_->Push(200, status);
    http_->Push(200, c.registration);
    EXPECT_EQ(client.Status(), c.want);
  }
  // Only one reply is queued, since a failed status request settles the result without the
  // registration. Its empty body decodes without error, which lets the 502 show.
  http_->Push(502);
  EXPECT_EQ(client.Status(), "api error, code: 502");
}

TEST_F(OrvaneClientTest, CredentialsAccessors) {
  Client client = SignedOn();
  // GetToken() returns an Error, so false means success.
  EXPECT_FALSE(client.GetToken());
  EXPECT_EQ(client.OAuth2Client(), std::make_pair(std::string("unit id"), std::string("s3cr&t=/é")));
  // Built without NewClient and with null in place of credentials, so GetToken() must report their
  // absence as an error.
  Client bare("u", nullptr, nullptr, std::make_shared<Backend>("http://localhost", "/api/agent/v1", http_));
  EXPECT_EQ(bare.GetToken().message(), "client credentials not set");
}

}  // namespace
}  // namespace plovet::orvane
