// The policy manager gateway against the stand-in over the real socket, sign-on and retrying
// transport included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/polm/client.h"
#include "gateways/sim_stack.h"
#include "sim/polm_service.h"

namespace plovet::gateways::polm {
namespace {

using ::testing::HasSubstr;

// The id joins both parts, as in "c1-p1", and the sequence starts at 1, so one bump in a test
// makes it 2.
sim::Json App(const std::string& context, const std::string& policy, const std::string& type) {
  return sim::Json{{"id", context + "-" + policy},
                   {"context", {{"id", context}, {"type", "machine"}}},
                   {"policy", {{"id", policy}, {"type", type}}},
                   {"enabled", true},
                   {"sequenceId", 1},
                   {"updatedAt", "2026-01-01T00:00:00Z"}};
}

// Covers the fault settings that several tests share. A body or a delay is set on the returned
// value, which has to happen before it goes to AddFault.
sim::Fault MakeFault(std::string path, std::optional<int> status, int times, bool networkUnavailable = false) {
  sim::Fault fault;
  fault.path = std::move(path);
  fault.status = status;
  fault.times = times;
  fault.network_unavailable = networkUnavailable;
  return fault;
}

class PolmSimTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests use polmFake_ and
  // client_ without checking them again.
  void SetUp() override {
    ASSERT_TRUE(stack_.ok());
    polmFake_ = stack_.sim().ServiceAs<sim::PolmService>("polm");
    ASSERT_NE(polmFake_, nullptr);
    config::Config cfg;
    // The two keys are the type patterns that the listing sends. The seeded "x.y" application
    // matches neither "policy.*" nor "solo", so a listing gives two of the three seeded
    // applications.
    cfg.PolicyMapping = {{"policy.*", {{"/api/backup/v1", false}}}, {"solo", {}}};
    // The retry test relies on 522 being in this list. 503 and 400 are not in it, so the tests
    // that provoke them see the failure at once.
    cfg.POLMClient.RetryableCodes = {409, 522};
    // Shows up on the wire as the X-Proxy-ForceRoute header with the value "external", which the
    // first test checks on its requests.
    cfg.POLMClient.ForceCloudPOLM = true;
    client_ = NewClient(stack_.transport(), "AGENT-1", nullptr, cfg);
  }

  // Declared before the client, and so destroyed after it: the client works over the transport
  // that this stack provides.
  testing::SimStack stack_{sim::Json{
      {"services",
       {{"polm",
         {{"applications", {App("c1", "p1", "policy.backup"), App("c2", "p1", "policy.backup"), App("c1", "p2", "x.y")}},
          {"policies", {{{"id", "p1"}, {"type", "policy.backup"}, {"enabled", true}, {"lsFeatures", "a|b"}}}}}}}}},
      /*maxRetryCount=*/2};
  std::shared_ptr<sim::PolmService> polmFake_;
  std::shared_ptr<Client> client_;
};

TEST_F(PolmSimTest, ListsFetchesAndFollowsRunTimeChanges) {
  // The mapping's patterns travel as a query parameter, so the narrowing to two applications
  // happens on the service side.
  auto apps = client_->ListApplications();
  ASSERT_TRUE(apps.has_value()) << apps.error().message();
  ASSERT_EQ(apps->size(), 2u) << "the stand-in filters by the mapping's patterns";
  EXPECT_EQ((*apps)[1].ContextID, "c2");
  EXPECT_EQ((*apps)[1].SequenceID, 1);

  ASSERT_TRUE(polmFake_->BumpSequenceId("c2", "p1"));
  ASSERT_TRUE(polmFake_->SetApplicationEnabled("c1", "p1", false));
  auto changed = client_->ListApplicationsForPolicy("p1", {"c1", "c2"});
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  ASSERT_EQ(changed->size(), 2u);
  // The disabled c1 comes first and the bumped c2 second, so the checks by index also depend on
  // the order of the reply.
  EXPECT_FALSE((*changed)[0].Enabled);
  EXPECT_EQ((*changed)[1].SequenceID, 2);

  // An id that the service does not know is missing from the map and does not make the call fail.
  auto policies = client_->GetPolicies({"p1", "unknown"});
  ASSERT_TRUE(policies.has_value()) << policies.error().message();
  ASSERT_EQ(policies->size(), 1u);
  // The seeded text "a|b" arrives as a list, split at the bar.
  EXPECT_EQ(policies->at("p1").LSFeatures, (std::vector<std::string>{"a", "b"}));

  auto requests = stack_.RequestsUnder("/api/policy_management");
  // Three client calls, three requests: nothing was sent twice.
  ASSERT_EQ(requests.size(), 3u);
  // The patterns are joined by a comma before escaping, so "policy.*,solo" becomes
  // "policy.%2A%2Csolo".
  EXPECT_EQ(requests[0].target,
            "/api/policy_management/v2/applications?agentId=AGENT-1&includeTemporary=true&policyTypes=policy.%2A%2Csolo");
  for (const auto& r : requests) EXPECT_EQ(GetHeader(r.headers, "X-Proxy-ForceRoute"), "external");
}

TEST_F(PolmSimTest, ReportsReachTheStandIn) {
  errors::Error failure{.Domain = "General", .Code = "ErrDeploymentFailed"};
  failure.SetMessage("Failed to deploy err: boom");
  // The half second shows that the fraction survives the trip and is written back as ".5", without
  // padding zeros.
  auto next = ParseRFC3339("2030-01-01T09:00:00.5Z");
  ASSERT_TRUE(next.has_value());
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means that the report was
  // accepted.
  EXPECT_FALSE(client_->PatchApplications("c1", "p1", model::ApplicationStatus::Error, 7, *next, {failure}));
  auto statuses = polmFake_->AgentStatuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["deployment"]["state"], "error");
  // The message set on the error record ends up under "debug" and "msg" in its JSON form.
  EXPECT_EQ(statuses[0]["deployment"]["errors"][0]["debug"]["msg"], "Failed to deploy err: boom");
  EXPECT_EQ(statuses[0]["sequence_id"], 7);
  EXPECT_EQ(statuses[0]["next_run_time"], "2030-01-01T09:00:00.5Z");
}

TEST_F(PolmSimTest, ServiceFailuresCarryTheReplyText) {
  // The wildcard covers all paths below the prefix. With a count of 1 the fault is used up by the
  // first listing and does not disturb the later steps of this test.
  stack_.sim().AddFault(MakeFault("/api/policy_management/*", std::nullopt, 1, /*networkUnavailable=*/true));
  auto apps = client_->ListApplications();
  ASSERT_FALSE(apps.has_value());
  EXPECT_THAT(apps.error().message(), HasSubstr("received 503. Response: "));
  EXPECT_THAT(apps.error().message(), HasSubstr("NETWORK_UNAVAILABLE"));

  // A retried status that clears up within the pauses is not seen by the caller.
  stack_.sim().AddFault(MakeFault("/api/policy_management/v2/policies", 522, 2));
  // Two faulty replies just fit the two retries of the stack: attempts one and two get 522, the
  // third gets the policies. A third faulty reply would surface as an error.
  auto policies = client_->GetPolicies({"p1"});
  ASSERT_TRUE(policies.has_value()) << policies.error().message();
  EXPECT_EQ(policies->size(), 1u);

  // 202 belongs to the success class, yet the client treats it as a failed report. This guards
  // against loosening the check to any status below 400.
  stack_.sim().AddFault(MakeFault("/api/policy_management/v4/applications/agent_statuses", 202, 0));
  EXPECT_THAT(client_->PatchApplications("c", "p", model::ApplicationStatus::Deployed, 1, std::nullopt, {}).message(),
              HasSubstr("got 202 while reporting status. Response: "));
}


// A listing that the service accepts and never answers in time fails that call within the time
// limit of the client, is not sent again (a time-out is a transport failure, not a retried
// status), and leaves the client free for the next call.
TEST(PolmSimTimeLimitTest, AHungListingFailsWithinTheLimitAndTheNextCallGoesOn) {
  using namespace std::chrono_literals;
  // Builds its own stack because the fixture's stack sets no exchange limit.
  testing::SimStack stack{sim::Json{{"services", {{"polm", {{"applications", {App("c1", "p1", "policy.backup")}}}}}}},
                          /*maxRetryCount=*/2, /*exchangeLimit=*/200ms};
  ASSERT_TRUE(stack.ok());
  config::Config cfg;
  cfg.PolicyMapping = {{"policy.*", {{"/api/backup/v1", false}}}};
  auto client = NewClient(stack.transport(), "AGENT-1", nullptr, cfg);
  // One use only, so the second listing below meets a service that answers normally.
  sim::Fault hang = MakeFault("/api/policy_management/v2/applications", std::nullopt, 1);
  // Three times the 200 ms limit, so the limit runs out well before the reply could arrive.
  hang.delay = 600ms;
  stack.sim().AddFault(hang);

  auto hung = client->ListApplications();
  ASSERT_FALSE(hung.has_value());
  // Looks for the time limit anywhere in the error's chain, so wrapping the error with more text
  // does not break the check.
  EXPECT_TRUE(hung.error().Has(ipc::ErrTimeLimit())) << hung.error().message();
  EXPECT_EQ(stack.RequestsUnder("/api/policy_management/v2/applications").size(), 1u);

  // Uses the same client again on purpose: a new one would not show that the old one recovered.
  auto next = client->ListApplications();
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->size(), 1u);
}

// An error reply of 4 MiB becomes an error text of a few KiB that still carries the status and the
// start of the reply, with the reply's full size.
TEST_F(PolmSimTest, AHugeErrorReplyIsQuotedBounded) {
  // 4 shifted left by 20 bits is 4 * 1048576 = 4194304, the size quoted in the truncation mark
  // below.
  const std::string huge(4u << 20, 'E');
  sim::Fault fault = MakeFault("/api/policy_management/v2/applications", 400, 0);
  fault.body = huge;
  stack_.sim().AddFault(fault);

  auto apps = client_->ListApplications();
  ASSERT_FALSE(apps.has_value());
  const std::string& text = apps.error().message();
  EXPECT_TRUE(text.starts_with("received 400. Response: EEEE")) << text.substr(0, 100);
  // The last "E" before the mark shows that the cut falls inside the reply, while the number gives
  // the size before the cut.
  EXPECT_TRUE(text.ends_with("E...(truncated, 4194304 bytes)")) << text.substr(text.size() - 100);
  EXPECT_LT(text.size(), 4096u);
}

}  // namespace
}  // namespace plovet::gateways::polm
