/*
 * Checks the policy manager gateway against a fake transport that hands out queued replies and
 * records each call. A test queues replies, calls the gateway, and then compares both the result
 * and the exact path, headers or body that was sent. Replies are used in the order they are
 * pushed, so they must be queued before the call that needs them. The tests cover listing,
 * batching, reporting and the rule that an operation fails as a whole.
 */
#include "gateways/polm/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/version.h"
#include "gateways/fake_retryable_transport.h"

namespace plovet::gateways::polm {
namespace {

using ::testing::ElementsAre;
using testing::FakeRetryableTransport;

// Builds the JSON text of one application. The tests compare it with the stored document byte for
// byte, so its uneven spacing is part of the expected value.
std::string AppDoc(const std::string& id, const std::string& context, const std::string& policy) {
  return R"({"id":")" + id + R"(", "context":{"id":")" + context + R"(","type":"machine"},)" +
         R"( "policy":{"id":")" + policy + R"(","type":"policy.backup"}, "enabled":true, "sequenceId":3})";
}

std::string PolicyDoc(const std::string& id, const std::string& name = "n") {
  return R"({"id":")" + id + R"(","type":"policy.backup","name":")" + name + R"(","enabled":true})";
}

// The fake belongs to the fixture, not to the client, so a test can queue replies and read calls
// even though the client works on a transport derived from it.
class PolmClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> MakeClient(bool forceCloud = false) {
    config::Config cfg;
    // Only the patterns "a" and "b" reach the query. The path under "a" must not show up in it.
    cfg.PolicyMapping = {{"a", {{"/api/a", false}}}, {"b", {}}};
    cfg.POLMClient.RetryableCodes = {409, 522};
    cfg.POLMClient.ForceCloudPOLM = forceCloud;
    // The null logger makes these tests run through the constructor's fallback as well.
    return NewClient(transport_, "X", nullptr, cfg);
  }

  std::shared_ptr<FakeRetryableTransport> transport_ = std::make_shared<FakeRetryableTransport>();
};

TEST_F(PolmClientTest, ListsApplicationsWithTheQueryAndKeepsDocumentsByteForByte) {
  auto client = MakeClient();
  // One entry means that the transport was derived exactly once, with both configured codes.
  EXPECT_THAT(transport_->DerivedCodes(), ElementsAre(std::vector<int>{409, 522}));

  const std::string first = AppDoc("app-1", "ctx-1", "pol-1");
  // The odd blanks and the line break would be lost if the gateway parsed the document and wrote
  // it out again.
  const std::string second = "{ \"id\" : \"app-2\",\n \"context\":{\"id\":\"ctx-2\"}, \"policy\":{\"id\":\"pol-1\"} }";
  transport_->Push(200, R"({"items":[)" + first + "," + second + ",null]}");
  auto apps = client->ListApplications();
  ASSERT_TRUE(apps.has_value()) << apps.error().message();
  // The null entry counts as an application too. It is kept with "null" as its document instead of
  // being skipped.
  ASSERT_EQ(apps->size(), 3u);
  EXPECT_EQ((*apps)[0].ID, "app-1");
  EXPECT_EQ((*apps)[0].ContextID, "ctx-1");
  EXPECT_EQ((*apps)[0].PolicyType, "policy.backup");
  EXPECT_EQ((*apps)[0].SequenceID, 3);
  EXPECT_EQ((*apps)[0].JSON, first);
  EXPECT_EQ((*apps)[1].JSON, second);
  EXPECT_EQ((*apps)[2].JSON, "null");

  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].retryable);
  EXPECT_EQ(calls[0].method, "GET");
  // The comma between the patterns is encoded as %2C, and the keys stand in alphabetical order.
  EXPECT_EQ(calls[0].path, "/api/policy_management/v2/applications?agentId=X&includeTemporary=true&policyTypes=a%2Cb");
  EXPECT_EQ(calls[0].body, std::nullopt);
  EXPECT_EQ(GetHeader(calls[0].headers, "User-Agent"), "Plovet/" + VersionText());
  EXPECT_FALSE(HasHeader(calls[0].headers, "X-Proxy-ForceRoute"));
}

TEST_F(PolmClientTest, ListsTheApplicationsOfOnePolicyForTheGivenContexts) {
  auto client = MakeClient(/*forceCloud=*/true);
  transport_->Push(200, R"({"items":[)" + AppDoc("a3", "ctx-3", "p") + "," + AppDoc("a1", "ctx-1", "p") + "," +
                            AppDoc("a2", "ctx-2", "p") + "]}");
  // The blank in the policy id must arrive as '+'. ctx-1 is given twice to show that its
  // application is still returned once.
  auto apps = client->ListApplicationsForPolicy("p 1", {"ctx-1", "ctx-3", "ctx-1"});
  ASSERT_TRUE(apps.has_value()) << apps.error().message();
  ASSERT_EQ(apps->size(), 2u);
  // a3 comes ahead of a1 because the reply's order counts, not that of the context ids. a2 is
  // gone, as ctx-2 was not asked for.
  EXPECT_EQ((*apps)[0].ID, "a3");
  EXPECT_EQ((*apps)[1].ID, "a1");
  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path,
            "/api/policy_management/v2/applications?agentId=X&includeTemporary=true&policyId=p+1&policyTypes=a%2Cb");
  EXPECT_EQ(GetHeader(calls[0].headers, "X-Proxy-ForceRoute"), "external");
}

TEST_F(PolmClientTest, ListingFailsAsAWhole) {
  auto client = MakeClient();
  const Error refused("connection refused");
  // Each case breaks a different step: the status, the JSON syntax, the type of items, one entry
  // after a good one, and the transport. The fourth shows that the good entry is not returned on
  // its own.
  struct Case {
    Response reply;
    std::string want;
  } cases[] = {
      {{503, R"({"domain":"AGENT_CORE","code":"NETWORK_UNAVAILABLE"})", {}},
       R"(received 503. Response: {"domain":"AGENT_CORE","code":"NETWORK_UNAVAILABLE"})"},
      {{200, "<html>", {}}, "invalid character '<' looking for beginning of value"},
      {{200, R"({"items":{}})", {}},
       "json: cannot unmarshal object into Go struct field GetApplicationsResponse.items of type []json.RawMessage"},
      {{200, R"({"items":[)" + AppDoc("ok", "c", "p") + R"(,{"id":"bad","updatedAt":"yesterday"}]})", {}},
       R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
      {{424, "", refused}, "connection refused"},
  };
  for (const auto& c : cases) {
    transport_->Push(c.reply);
    auto apps = client->ListApplications();
    ASSERT_FALSE(apps.has_value()) << c.want;
    EXPECT_EQ(apps.error().message(), c.want);
  }
  // The listing for one policy must pass on the failure before it filters anything.
  transport_->Push(Response{424, "", refused});
  auto apps = client->ListApplicationsForPolicy("p", {"c"});
  ASSERT_FALSE(apps.has_value());
  EXPECT_TRUE(apps.error().Has(refused)) << "transport errors come back unchanged";
}

TEST_F(PolmClientTest, GetPoliciesAsksInBatchesOfOneHundred) {
  auto client = MakeClient();
  std::vector<std::string> ids;
  // 250 is no multiple of 100, so the last batch is a short one.
  for (int i = 0; i < 250; ++i) ids.push_back("p" + std::to_string(i));

  // p0 comes twice, in two items and with different names, to show which document is kept.
  transport_->Push(200, R"({"items":[{"policy":[)" + PolicyDoc("p0", "first") + "," + PolicyDoc("p1") + "]}," +
                            R"({"policy":[)" + PolicyDoc("p0", "second") + "]}]}");
  transport_->Push(200, R"({"items":[{"policy":[)" + PolicyDoc("p100") + "]}]}");
  transport_->Push(200, R"({"items":[]})");
  auto policies = client->GetPolicies(ids);
  ASSERT_TRUE(policies.has_value()) << policies.error().message();
  // The three are p0, p1 and p100. Ids that no reply mentions are simply missing, and the empty
  // third reply is no error.
  EXPECT_EQ(policies->size(), 3u);
  EXPECT_EQ(policies->at("p0").JSON, PolicyDoc("p0", "first")) << "the first document of a policy stays";
  EXPECT_EQ(policies->at("p100").Type, "policy.backup");

  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The expected list runs from p0 to p99, with each further id preceded by an encoded comma.
  std::string firstIds = "p0";
  for (int i = 1; i < 100; ++i) firstIds += "%2Cp" + std::to_string(i);
  EXPECT_EQ(calls[0].path, "/api/policy_management/v2/policies?includeSettings=1&includeTemporaries=true&policyIds=" +
                               firstIds);
  // The ids need no escaping, so each '%' in the path stands for one comma: 99 of them mean 100
  // ids.
  auto countIds = [](const std::string& path) {
    return 1 + static_cast<int>(std::count(path.begin(), path.end(), '%'));
  };
  EXPECT_EQ(countIds(calls[0].path), 100);
  EXPECT_EQ(countIds(calls[1].path), 100);
  EXPECT_EQ(countIds(calls[2].path), 50);
  EXPECT_THAT(calls[1].path, ::testing::HasSubstr("policyIds=p100%2Cp101%2C"));
  // Checking both ends of the batches shows that no id is lost or repeated at the borders, between
  // p199 and p200 for instance.
  EXPECT_TRUE(calls[1].path.ends_with("%2Cp199"));
  EXPECT_THAT(calls[2].path, ::testing::HasSubstr("policyIds=p200%2C"));
  EXPECT_TRUE(calls[2].path.ends_with("%2Cp249"));
}

TEST_F(PolmClientTest, GetPoliciesFailsAsAWhole) {
  auto client = MakeClient();
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) ids.push_back("p" + std::to_string(i));
  // The first batch succeeds, so p0 is already in the map when the second batch fails. It must not
  // be returned.
  transport_->Push(200, R"({"items":[{"policy":[)" + PolicyDoc("p0") + "]}]}");
  transport_->Push(404, "nope");
  auto policies = client->GetPolicies(ids);
  ASSERT_FALSE(policies.has_value());
  EXPECT_EQ(policies.error().message(), "get policy: got 404. Response: nope");
  EXPECT_EQ(transport_->Calls().size(), 2u) << "the third batch is not asked for";

  // The reply is valid JSON, but lsFeatures has the wrong type. The error names the member, which
  // helps to find the faulty document.
  transport_->Push(200, R"({"items":[{"policy":[{"id":"p","lsFeatures":7}]}]})");
  policies = client->GetPolicies({"p"});
  ASSERT_FALSE(policies.has_value());
  EXPECT_THAT(policies.error().message(), ::testing::HasSubstr("lsFeatures"));

  // A list at the top level, where an object is expected, is an error and not an empty result.
  transport_->Push(200, R"([])");
  EXPECT_FALSE(client->GetPolicies({"p"}).has_value());
}

TEST_F(PolmClientTest, GetPoliciesWithoutIdsSendsNothing) {
  auto client = MakeClient();
  auto policies = client->GetPolicies({});
  ASSERT_TRUE(policies.has_value());
  EXPECT_TRUE(policies->empty());
  // No reply is queued, and none is needed, as the transport is never called.
  EXPECT_TRUE(transport_->Calls().empty());
}

TEST_F(PolmClientTest, PatchLeavesOutEmptyMembers) {
  auto client = MakeClient();
  transport_->Push(204);
  // The sequence id 0, the missing run time and the empty error list are the three values that
  // must leave no trace in the body.
  EXPECT_FALSE(client->PatchApplications("ctx", "pol", model::ApplicationStatus::Deployed, 0, std::nullopt, {}));
  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PATCH");
  EXPECT_EQ(calls[0].path, "/api/policy_management/v4/applications/agent_statuses");
  EXPECT_EQ(calls[0].body, R"({"items":[{"context_id":"ctx","policy_id":"pol","deployment":{"state":"deployed"}}]})");
  EXPECT_EQ(GetHeader(calls[0].headers, "User-Agent"), "Plovet/" + VersionText());
}

TEST_F(PolmClientTest, PatchCarriesErrorsSequenceAndNextRunTime) {
  auto client = MakeClient();
  errors::Error failure{.Domain = "General", .Code = "ErrPolicyRejected"};
  failure.SetMessage("Policy was rejected err: <bad>");
  // The fraction and the +02:00 offset must come back as written. A time converted to UTC would
  // read 07:00 and fail the comparison.
  auto next = ParseRFC3339("2030-01-01T09:00:00.25+02:00");
  ASSERT_TRUE(next.has_value());
  transport_->Push(200);
  EXPECT_FALSE(client->PatchApplications("ctx", "pol", model::ApplicationStatus::Error, 42, *next, {failure}));
  // The error's code also appears as its reason, and its message goes under debug.
  EXPECT_EQ(transport_->Calls()[0].body,
            R"({"items":[{"context_id":"ctx","policy_id":"pol","deployment":{"state":"error","errors":[)"
            R"({"domain":"General","code":"ErrPolicyRejected","reason":"ErrPolicyRejected",)"
            R"("debug":{"msg":"Policy was rejected err: \u003cbad\u003e"}}]},)"
            R"("sequence_id":42,"next_run_time":"2030-01-01T09:00:00.25+02:00"}]})");
}

TEST_F(PolmClientTest, PatchAcceptsOnly200And204) {
  auto client = MakeClient(/*forceCloud=*/true);
  // 202 is a success in HTTP terms, yet here it must give an error that quotes the body.
  transport_->Push(202, "accepted later");
  Error err = client->PatchApplications("c", "p", model::ApplicationStatus::Deployed, 1, std::nullopt, {});
  EXPECT_EQ(err.message(), "got 202 while reporting status. Response: accepted later");
  EXPECT_EQ(GetHeader(transport_->Calls()[0].headers, "X-Proxy-ForceRoute"), "external");

  const Error refused("refused");
  transport_->Push(Response{424, "", refused});
  // Has finds the original error, so the report passes transport failures on just as the listing
  // does.
  EXPECT_TRUE(client->PatchApplications("c", "p", model::ApplicationStatus::Deployed, 1, std::nullopt, {}).Has(refused));
}

}  // namespace
}  // namespace plovet::gateways::polm
