// A whole sign-on, a renewal and retried requests, logged at debug level: no credential or token
// may show in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/orvane/client.h"
#include "orvane/scripted_http_client.h"
#include "orvane/sso_client.h"
#include "testing/fakes.h"

namespace plovet::gateways::orvane {
namespace {

using ::testing::HasSubstr;

TEST(SecretsInLogsTest, SignOnRenewalAndRequestsLogNoSecretOrToken) {
  // Each of these texts occurs in at least one scripted reply below, so the client really handles
  // them all before the log is searched.
  const std::vector<std::string> secrets = {"client-secret-7f3a", "core-token-91b2", "svc-token-5c8d",
                                            "renewed-token-2e4f", "refresh-6a1b", "id-token-0d9c"};
  auto http = std::make_shared<testing::ScriptedHttpClient>();
  // Replies are handed out in the order they are pushed. The first three serve the sign-on: the
  // client registration, then two token answers.
  http->Push(200, R"({"client_id":"plovet-client","client_secret":"client-secret-7f3a"})");
  http->Push(200, R"({"token_type":"bearer","expires_in":60,"access_token":"core-token-91b2"})");
  http->Push(200, R"({"token_type":"bearer","expires_in":60,"access_token":"svc-token-5c8d","refresh_token":"refresh-6a1b","id_token":"id-token-0d9c"})");
  // A service answers 401, the token is renewed, the repeated request succeeds.
  http->Push(401, R"({"error":"expired"})");
  http->Push(200, R"({"token_type":"bearer","expires_in":60,"access_token":"renewed-token-2e4f"})");
  http->Push(200, R"({"data":[]})");
  // A renewal that fails, then a transport failure.
  http->Push(401, "");
  // The failed renewal carries a token in its body, so logging the body of an error reply would be
  // caught too.
  http->Push(500, R"({"access_token":"svc-token-5c8d"})");
  http->Push(200, "{}");
  http->PushError(Error("connection reset"));

  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
  su_orvane::Backend backend = su_orvane::NewBackend(http);
  auto sso = su_orvane::NewSSOClient("plovet", backend, backend, logger);
  ASSERT_TRUE(sso.has_value()) << sso.error().message();
  auto client = NewClientWithRetry(*sso, logger, 3, std::chrono::seconds(1), std::make_shared<testing::FakeSleeper>());

  Response first = client->DoRetryableRequest("GET", "/api/wkr/resources", std::nullopt, {});
  EXPECT_EQ(first.status, 200);
  // The request body holds the client secret, which covers logging of what is sent as well as what
  // is received.
  Response second = client->DoRetryableRequest("POST", "/api/x", R"({"secret":"client-secret-7f3a"})", {});
  EXPECT_EQ(second.status, 200);
  Response third = client->DoRetryableRequest("GET", "/api/y", std::nullopt, {});
  // 424 is the status the client reports when the transport itself fails.
  EXPECT_EQ(third.status, 424);
  // An empty queue proves that all ten scripted steps took place.
  EXPECT_EQ(http->Pending(), 0u);

  // The renewed token is the one in use.
  std::vector<ipc::HttpRequest> requests = http->Requests();
  // Requests 0 to 2 are the sign-on, 3 is the one answered 401, 4 is the renewal, and 5 is the
  // repeat.
  EXPECT_EQ(GetHeader(requests[5].headers, "Authorization"), "Bearer renewed-token-2e4f");

  std::string log = sink->Text();
  // These checks show that the log was written at each stage. Without them an empty log would pass
  // the search for secrets below.
  EXPECT_THAT(log, HasSubstr("[NewClient] Successfully created su_orvane client"));
  EXPECT_THAT(log, HasSubstr(R"("newClient":{"unit":"plovet")"));
  EXPECT_THAT(log, HasSubstr("Authorization failed. Trying to refresh token"));
  EXPECT_THAT(log, HasSubstr("Refresh token failed."));
  EXPECT_THAT(log, HasSubstr("[DoRetryableRequest] Request failed"));
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

}  // namespace
}  // namespace plovet::gateways::orvane
