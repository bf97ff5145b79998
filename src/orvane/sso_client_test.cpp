/*
 * Checks the sign-on client against a scripted HTTP client: a test queues replies in the order the
 * client will ask for them, runs it, then looks at the recorded requests, errors or log text. All
 * tests but the one for sign-on failures begin with SignOn, which uses up three replies and leaves
 * the embedded client and the service side with different tokens, so the bearer text of a request
 * shows whose token it carries. A reply queued in the wrong place goes to the wrong request, so
 * the order of the queue matters.
 */
#include "orvane/sso_client.h"

#include <gtest/gtest.h>

#include "orvane/scripted_http_client.h"

namespace plovet::su_orvane {
namespace {

using testing::ScriptedHttpClient;

constexpr const char* kCredsReply = R"({"client_id":"plovet-id","client_secret":"very-secret"})";

// The token goes into the JSON text as it is, so it must hold no quote or backslash.
std::string TokenReply(const std::string& token) {
  return R"({"token_type":"bearer","expires_in":60,"access_token":")" + token + R"("})";
}

// Gives each test its own scripted client and in-memory log, as gtest builds a new fixture per
// test. The logger runs at Debug level because the creation message looked for below is logged at
// that level.
class SSOClientTest : public ::testing::Test {
 protected:
  // Signs on with the embedded client's token "core-tok" and the service token "svc-tok".
  std::shared_ptr<Client> SignOn() {
    // Replies in request order: credentials, the embedded client's token, then the token of the
    // first RefreshToken.
    http_->Push(200, kCredsReply);
    http_->Push(200, TokenReply("core-tok"));
    http_->Push(200, TokenReply("svc-tok"));
    Backend backend = NewBackend(http_);
    auto client = NewSSOClient("plovet", backend, backend, logger_);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return client ? *client : nullptr;
  }
  // Needs at least one recorded request, as back() on an empty vector is undefined.
  ipc::HttpRequest LastRequest() const { return http_->Requests().back(); }

  std::shared_ptr<ScriptedHttpClient> http_ = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<const log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "plovet");
};

TEST_F(SSOClientTest, ConstructionSendsThreeRequestsInOrder) {
  auto client = SignOn();
  ASSERT_NE(client, nullptr);
  std::vector<ipc::HttpRequest> requests = http_->Requests();
  ASSERT_EQ(requests.size(), 3u);

  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "http://localhost/idp/clients");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(HasHeader(requests[0].headers, "Authorization"));
  EXPECT_EQ(GetHeader(requests[0].headers, "User-Agent"), "plovet");

  const std::string form = "client_id=plovet-id&client_secret=very-secret&grant_type=client_credentials";
  EXPECT_EQ(requests[1].url, "http://localhost/idp/token");
  EXPECT_EQ(requests[1].body, form);
  // Both token requests have the same URL and form. The embedded client names the unit in
  // X-Unit-Name and the sign-on client in User-Agent, which shows who sent which.
  EXPECT_EQ(GetHeader(requests[1].headers, "X-Unit-Name"), "plovet");
  EXPECT_FALSE(HasHeader(requests[1].headers, "User-Agent"));
  EXPECT_FALSE(HasHeader(requests[1].headers, "Authorization"));

  EXPECT_EQ(requests[2].url, "http://localhost/idp/token");
  EXPECT_EQ(requests[2].body, form);
  EXPECT_EQ(GetHeader(requests[2].headers, "User-Agent"), "plovet");
  EXPECT_EQ(GetHeader(requests[2].headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(HasHeader(requests[2].headers, "X-Unit-Name"));
  EXPECT_FALSE(HasHeader(requests[2].headers, "Authorization"));

  EXPECT_NE(sink_->Text().find("[NewClient] Successfully created su_orvane client"), std::string::npos);
}

// Shows that the RefreshToken during construction set the service token and left the embedded
// client's alone: GetID still sends core-tok after svc-tok has arrived.
TEST_F(SSOClientTest, AgentCoreOperationsUseTheFirstTokenAndServiceRequestsTheSecond) {
  auto client = SignOn();
  ASSERT_NE(client, nullptr);
  http_->Push(200, R"({"id":"agent-1"})");
  Result<orvane::Identity> id = client->GetID();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->ID, "agent-1");
  EXPECT_EQ(LastRequest().url, "http://localhost/api/agent/v1/id");
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer core-tok");

  http_->Push(200, "{}");
  gateways::Response resp = client->DoRequest("GET", "/api/wkr/resources", std::nullopt, {});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{}");
  EXPECT_FALSE(resp.error);
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer svc-tok");
}

TEST_F(SSOClientTest, ServiceRequestShape) {
  auto client = SignOn();
  ASSERT_NE(client, nullptr);
  HeaderMap extra;
  AddHeader(extra, "User-Agent", "Plovet/1.2.3");
  AddHeader(extra, "x-proxy-forceroute", "external");
  // Must not reach the service: DoRequest sets its own value after copying the caller's headers.
  AddHeader(extra, "Authorization", "Bearer forged");

  http_->Push(200);
  client->DoRequest("GET", "/api/wkr/resources", std::nullopt, extra);
  ipc::HttpRequest get = LastRequest();
  EXPECT_EQ(get.url, "http://localhost/api/wkr/resources");
  EXPECT_EQ(get.body, "");
  EXPECT_FALSE(HasHeader(get.headers, "Content-Type"));
  EXPECT_FALSE(HasHeader(get.headers, "X-Unit-Name"));
  // Comparing the whole value list shows that the caller's value was replaced, as a leftover
  // second value would fail here. The last check also finds a name added in lower case under its
  // capitalised form.
  EXPECT_EQ(get.headers["User-Agent"], std::vector<std::string>{"plovet"});
  EXPECT_EQ(get.headers["Authorization"], std::vector<std::string>{"Bearer svc-tok"});
  EXPECT_EQ(get.headers["X-Proxy-Forceroute"], std::vector<std::string>{"external"});

  http_->Push(201, R"({"ok":true})");
  gateways::Response resp = client->DoRequest("POST", "/api/x", R"({"a":1})", {});
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(LastRequest().body, R"({"a":1})");
  EXPECT_EQ(GetHeader(LastRequest().headers, "Content-Type"), "application/json");

  const Error reset("connection reset");
  http_->PushError(reset);
  resp = client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, -1);
  EXPECT_TRUE(resp.error.Has(reset));
}

// Covers two failures that return before requestToken stores anything: a 500 with a readable body,
// reported by its status, and a 200 whose body does not decode. The service request after them
// must still carry svc-tok.
TEST_F(SSOClientTest, FailedRenewalKeepsTheOldToken) {
  auto client = SignOn();
  ASSERT_NE(client, nullptr);
  http_->Push(500, R"({"error":"down"})");
  EXPECT_EQ(client->RefreshToken().message(), "api error, code: 500");
  http_->Push(200, "not json");
  EXPECT_EQ(client->RefreshToken().message(), "invalid JSON document");
  http_->Push(200);
  client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer svc-tok");

  http_->Push(200, TokenReply("svc-tok-2"));
  EXPECT_FALSE(client->RefreshToken());
  http_->Push(200);
  client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer svc-tok-2");
}

TEST_F(SSOClientTest, RenewalRefusedAsUnauthorisedSignsOnAfresh) {
  // The agent core restarted and forgot the unit's client: its token request is refused.
  auto client = SignOn();
  ASSERT_NE(client, nullptr);
  // SignOn made three requests, so this is 3. The six that follow are token 401, credentials 503,
  // the service GET, token 401, new credentials and new token, which puts the second renewal at
  // before + 3 to before + 5.
  const size_t before = http_->Requests().size();

  // Signing on afresh fails while the agent core is not ready: the old token stays in use.
  http_->Push(401, R"({"error":"invalid_client"})");
  http_->Push(503, R"({"error":"busy"})");
  Error err = client->RefreshToken();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            R"(api error, code: 401; signing on afresh: sso authorization failed, code: 503, reply: {"error":"busy"})");
  http_->Push(200);
  client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer svc-tok");

  // The next renewal signs on afresh: new credentials, then a token with them.
  http_->Push(401, "");
  http_->Push(200, R"({"client_id":"plovet-id-2","client_secret":"other-secret"})");
  http_->Push(200, TokenReply("svc-tok-2"));
  ASSERT_FALSE(client->RefreshToken());
  std::vector<ipc::HttpRequest> requests = http_->Requests();
  ASSERT_EQ(requests.size(), before + 6);
  EXPECT_EQ(requests[before + 3].url, "http://localhost/idp/token");
  // The old credentials are sent again because the failed sign-on returned before replacing
  // creds_.
  EXPECT_EQ(requests[before + 3].body, "client_id=plovet-id&client_secret=very-secret&grant_type=client_credentials");
  EXPECT_EQ(requests[before + 4].url, "http://localhost/idp/clients");
  EXPECT_EQ(GetHeader(requests[before + 4].headers, "User-Agent"), "plovet");
  EXPECT_FALSE(HasHeader(requests[before + 4].headers, "Authorization"));
  EXPECT_EQ(requests[before + 5].url, "http://localhost/idp/token");
  EXPECT_EQ(requests[before + 5].body, "client_id=plovet-id-2&client_secret=other-secret&grant_type=client_credentials");
  http_->Push(200);
  client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(GetHeader(LastRequest().headers, "Authorization"), "Bearer svc-tok-2");

  // Later renewals use the new credentials.
  http_->Push(200, TokenReply("svc-tok-3"));
  ASSERT_FALSE(client->RefreshToken());
  EXPECT_EQ(LastRequest().body, "client_id=plovet-id-2&client_secret=other-secret&grant_type=client_credentials");
  EXPECT_EQ(http_->Pending(), 0u);
  // Neither secret reaches the log.
  EXPECT_EQ(sink_->Text().find("secret"), std::string::npos);
  EXPECT_NE(sink_->Text().find("Signing on afresh"), std::string::npos);
}

TEST_F(SSOClientTest, SignOnFailuresReturnNoClient) {
  const Error refused("connection refused");
  // A case lists the replies up to the one that fails, so their number tells which request broke:
  // one for the credentials, two for the embedded client's token, three for the first renewal. The
  // two 403 cases differ because the body is decoded before the status is checked.
  struct Case {
    std::vector<std::pair<int, std::string>> replies;
    std::string want;
  } cases[] = {
      {{{403, R"({"error":"denied"})"}}, R"(sso authorization failed, code: 403, reply: {"error":"denied"})"},
      {{{403, "denied"}}, "invalid JSON document"},
      {{{200, R"({"client_id":1})"}}, "json: cannot unmarshal number into field OAuth2Client.client_id of type string"},
      {{{200, kCredsReply}, {401, ""}}, "api error, code: 401"},
      {{{200, kCredsReply}, {200, TokenReply("core-tok")}, {503, R"({"error":"busy"})"}}, "api error, code: 503"},
  };
  for (const auto& c : cases) {
    for (const auto& [status, body] : c.replies) http_->Push(status, body);
    Backend backend = NewBackend(http_);
    auto client = NewSSOClient("plovet", backend, backend, logger_);
    ASSERT_FALSE(client.has_value()) << c.want;
    EXPECT_EQ(client.error().message(), c.want);
    // A leftover reply would be handed to the next case and spoil it; a request too many would
    // have failed with the scripted client's own message instead of `want`.
    EXPECT_EQ(http_->Pending(), 0u);
  }
  // Here no HTTP reply exists at all, and the transport error must come through to the caller of
  // NewSSOClient.
  http_->PushError(refused);
  Backend backend = NewBackend(http_);
  auto client = NewSSOClient("plovet", backend, backend, logger_);
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().Has(refused));
}

}  // namespace
}  // namespace plovet::su_orvane
