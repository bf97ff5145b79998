/*
 * Exercises a policy-management fake in two ways: requests passed to Handle, and direct calls that
 * change its data at run time. SetUp gives each test a fresh service holding three applications in
 * the order c1-p1, c2-p1, c1-p2, and two policies, so expected ids and positions start from there.
 * Steps within a test build on each other, because an edit changes what later look-ups should
 * find. Some tests also call Configure again, to tell when run-time edits are kept and when the
 * section replaces them.
 */
#include "sim/polm_service.h"

#include <gtest/gtest.h>

#include "net/url.h"

namespace plovet::sim {
namespace {

net::Request Get(const std::string& path, const std::string& query) {
  net::Request request;
  request.method = "GET";
  request.path = path;
  request.target = path + "?" + query;
  request.raw_query = query;
  request.query = net::ParseQuery(query);
  return request;
}

// The id joins context and policy, so context "c1" with policy "p1" gives "c1-p1", the form used
// in the expected lists. The sequenceId starts at 1, so a single bump shows up as 2.
Json App(const std::string& context, const std::string& policy, const std::string& type) {
  return Json{{"id", context + "-" + policy},
              {"context", {{"id", context}, {"type", "machine"}}},
              {"policy", {{"id", policy}, {"type", type}}},
              {"enabled", true},
              {"sequenceId", 1}};
}

std::vector<std::string> Ids(const net::Response& response) {
  std::vector<std::string> ids;
  const Json reply = Json::parse(response.body);
  for (const auto& item : reply["items"]) ids.push_back(item["id"].get<std::string>());
  return ids;
}

class PolmServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(polm_.Configure(Json{
        {"applications", {App("c1", "p1", "policy.backup"), App("c2", "p1", "policy.backup"), App("c1", "p2", "other.x")}},
        {"policies", {{{"id", "p1"}, {"type", "policy.backup"}}, {{"id", "p2"}, {"type", "other.x"}}}}}));
  }
  PolmService polm_;
};

constexpr char kApps[] = "/api/policy_management/v2/applications";

TEST_F(PolmServiceTest, ListsApplicationsByPolicyAndTypePatterns) {
  // In the queries %2A is an encoded "*" and %2C an encoded comma.
  EXPECT_EQ(Ids(polm_.Handle(Get(kApps, "agentId=A&includeTemporary=true&policyTypes=policy.%2A"))),
            (std::vector<std::string>{"c1-p1", "c2-p1"}));
  // Both filters must hold: the two type patterns together fit all three applications, and
  // policyId=p2 leaves only c1-p2.
  EXPECT_EQ(Ids(polm_.Handle(Get(kApps, "policyId=p2&policyTypes=policy.%2A%2Cother.x"))),
            (std::vector<std::string>{"c1-p2"}));
  // An empty policyTypes filters nothing, so all three applications come back.
  EXPECT_EQ(Ids(polm_.Handle(Get(kApps, "policyTypes="))).size(), 3u);
}

TEST_F(PolmServiceTest, ListsKnownPoliciesInTheOrderAsked) {
  // The reply follows the query, not the stored order p1, p2, and the unknown id "nope" is left
  // out without an error.
  net::Response reply = polm_.Handle(Get("/api/policy_management/v2/policies", "policyIds=p2%2Cnope%2Cp1"));
  ASSERT_EQ(reply.status, 200);
  Json items = Json::parse(reply.body)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["policy"][0]["id"], "p2");
  EXPECT_EQ(items[1]["policy"][0]["id"], "p1");
}

TEST_F(PolmServiceTest, RecordsStatusesAndRunTimeEditsSurviveAnUnchangedSection) {
  net::Request patch;
  patch.method = "PATCH";
  patch.path = "/api/policy_management/v4/applications/agent_statuses";
  patch.body = R"({"items":[{"context_id":"c1","policy_id":"p1","deployment":{"state":"deployed"}}]})";
  EXPECT_EQ(polm_.Handle(patch).status, 204);
  ASSERT_EQ(polm_.AgentStatuses().size(), 1u);
  EXPECT_EQ(polm_.AgentStatuses()[0]["deployment"]["state"], "deployed");
  // A bare list is refused, because the statuses must come inside an object under "items".
  patch.body = "[]";
  EXPECT_EQ(polm_.Handle(patch).status, 400);

  EXPECT_TRUE(polm_.BumpSequenceId("c1", "p1"));
  EXPECT_TRUE(polm_.SetApplicationEnabled("c2", "p1", false));
  EXPECT_TRUE(polm_.RemoveApplication("c1", "p2"));
  EXPECT_FALSE(polm_.RemoveApplication("c1", "p2"));
  polm_.PutApplication(App("c3", "p1", "policy.backup"));
  const Json section = Json{{"applications", {App("c1", "p1", "policy.backup")}}};

  // The removal took away the third application, so c3-p1, put last, now stands at index 2.
  auto apps = polm_.Applications();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0]["sequenceId"], 2);
  EXPECT_EQ(apps[1]["enabled"], false);
  EXPECT_EQ(apps[2]["id"], "c3-p1");

  // This section differs from the one SetUp gave, so it discards the run-time edits and leaves one
  // application.
  ASSERT_FALSE(polm_.Configure(section));
  EXPECT_EQ(polm_.Applications().size(), 1u) << "a changed section replaces the data";
  // The bump raises sequenceId from 1 to 2. Had the second Configure with the same section loaded
  // the data again, it would be back at 1.
  polm_.BumpSequenceId("c1", "p1");
  ASSERT_FALSE(polm_.Configure(section));
  EXPECT_EQ(polm_.Applications()[0]["sequenceId"], 2) << "an unchanged section keeps the edits";
  EXPECT_TRUE(polm_.Configure(Json{{"applications", {1}}}));
}

// Look-ups by id follow every run-time change: removals shift positions, edits may change an
// identity, and of two documents with one identity the first is the one found.
TEST_F(PolmServiceTest, LookUpsFollowRunTimeChanges) {
  // Policy replies nest each document in a "policy" list, so Ids, which reads an item's own "id",
  // does not fit here.
  auto policyIds = [this](const std::string& query) {
    std::vector<std::string> ids;
    const Json reply = Json::parse(polm_.Handle(Get("/api/policy_management/v2/policies", query)).body);
    for (const auto& item : reply["items"]) ids.push_back(item["policy"][0]["id"].get<std::string>());
    return ids;
  };
  // Passing the current applications back in keeps them while the policies are replaced. The id p1
  // appears twice on purpose.
  ASSERT_FALSE(polm_.Configure(Json{{"applications", polm_.Applications()},
                                    {"policies",
                                     {{{"id", "p1"}, {"name", "first"}},
                                      {{"id", "p2"}},
                                      {{"id", "p1"}, {"name", "second"}},
                                      {{"id", "p3"}}}}}));
  const Json first = Json::parse(polm_.Handle(Get("/api/policy_management/v2/policies", "policyIds=p1")).body);
  EXPECT_EQ(first["items"][0]["policy"][0]["name"], "first");

  EXPECT_TRUE(polm_.RemovePolicy("p2"));
  EXPECT_EQ(policyIds("policyIds=p3%2Cp2%2Cp1"), (std::vector<std::string>{"p3", "p1"}));
  // The edit changes the id itself, so the old id must stop finding the policy and the new one
  // must start to.
  EXPECT_TRUE(polm_.EditPolicy("p3", Json{{"id", "p4"}}));
  EXPECT_EQ(policyIds("policyIds=p3%2Cp4"), (std::vector<std::string>{"p4"}));
  polm_.PutPolicy(Json{{"id", "p5"}});
  EXPECT_TRUE(polm_.EditPolicy("p5", Json{{"enabled", true}}));
  EXPECT_EQ(policyIds("policyIds=p5"), (std::vector<std::string>{"p5"}));

  // The list becomes c2-p1, c1-p2, so c1-p2 moves from index 2 to 1 and a stale position would
  // miss it.
  EXPECT_TRUE(polm_.RemoveApplication("c1", "p1"));
  EXPECT_TRUE(polm_.BumpSequenceId("c1", "p2")) << "found after the removal shifted it";
  EXPECT_TRUE(polm_.EditApplication("c2", "p1", Json{{"context", {{"id", "c9"}, {"type", "machine"}}}}));
  EXPECT_FALSE(polm_.BumpSequenceId("c2", "p1"));
  EXPECT_TRUE(polm_.BumpSequenceId("c9", "p1"));
  // The application at index 0 was bumped to 2 as c9-p1. The put replaces it in place with a
  // sequenceId of 1, while c1-p2 keeps its 2.
  polm_.PutApplication(App("c9", "p1", "policy.backup"));
  auto apps = polm_.Applications();
  ASSERT_EQ(apps.size(), 2u) << "put replaces the application with the same identity";
  EXPECT_EQ(apps[0]["sequenceId"], 1);
  EXPECT_EQ(apps[1]["sequenceId"], 2);
}

}  // namespace
}  // namespace plovet::sim
