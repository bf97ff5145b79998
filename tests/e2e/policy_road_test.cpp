// One policy's whole road through the real `plovet run` and the real orvane-sim: listed by POLM,
// stored, deployed to its component unit, reported, redeployed on a change and revoked when dropped;
// then a unit that rejects a policy and a POLM that cannot take a report for a while.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

class PolicyRoadTest : public ServiceTest {
 protected:
  void SetUp() override {
    StartSim();
    StartPlovet();
    AwaitFirstPull();
  }
};

TEST_F(PolicyRoadTest, ListedDeployedReportedChangedAndRevoked) {
  // The unit fails at first: the application stays to be added and is tried again.
  ToSim("POST", "/_sim/scenario",
        R"({"services":{"componentUnits":{"/api/backup/v1":{"deployment":{"status":500}}}}})");
  PolmLists(Json::array({Application("ctx-1", "pol-1", "policy.backup", 1)}),
            Json::array({Policy("pol-1", "policy.backup")}));
  ASSERT_TRUE(Eventually([&] { return DeploymentStates("/api/backup/v1").size() >= 3; }, 15s)) << Logs();
  EXPECT_EQ(StatusOf("app-ctx-1"), kToAdd);
  EXPECT_TRUE(PolicyStored("pol-1"));
  EXPECT_TRUE(PolmStatuses("ctx-1", "pol-1").empty()) << "nothing deployed yet, nothing reported";
  Json units = ToSim("GET", "/_sim/services/componentUnits");
  Json sent = units["/api/backup/v1"]["received"][0]["body"];
  EXPECT_THAT(sent.value("agentId", ""), ::testing::Not(::testing::IsEmpty())) << sent.dump();
  sent.erase("agentId");
  EXPECT_EQ(sent, Json::parse(R"({"state":"adding","subject":{"id":"pol-1","type":"policy.backup","enabled":true,)"
                              R"("settings":{"level":1}},"contextIds":["ctx-1"]})"));

  // The unit takes it now: deployed, reported to POLM, completed.
  ToSim("POST", "/_sim/scenario", R"({"services":{"componentUnits":{"/api/backup/v1":{}}}})");
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-1") == kCompleted; }, 15s)) << Logs();
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("adding"));
  auto statuses = PolmStatuses("ctx-1", "pol-1");
  ASSERT_EQ(statuses.size(), 1u) << ToSim("GET", "/_sim/services/polm").dump();
  EXPECT_EQ(statuses[0]["deployment"]["state"], "deployed");
  EXPECT_EQ(Stored("app-ctx-1")->deploymentError, "");

  // A new revision is redeployed as an update and reported again.
  PolmLists(Json::array({Application("ctx-1", "pol-1", "policy.backup", 2)}),
            Json::array({Policy("pol-1", "policy.backup")}));
  ASSERT_TRUE(Eventually([&] { return PolmStatuses("ctx-1", "pol-1").size() == 2; }, 15s)) << Logs();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-1") == kCompleted; }, 5s)) << Logs();
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("adding", "updating"));
  EXPECT_EQ(Stored("app-ctx-1")->document.value("sequenceId", 0), 2);
  EXPECT_EQ(PolmStatuses("ctx-1", "pol-1")[1]["deployment"]["state"], "deployed");

  // A listing without its items (an empty object, a null body) is an error of that pull: nothing
  // is revoked.
  for (const char* body : {"{}", "null"}) {
    ToSim("POST", "/_sim/faults",
          Json{{"path", "/api/policy_management/v2/applications*"}, {"method", "GET"}, {"status", 200},
               {"body", body}, {"times", 2}}
              .dump());
  }
  auto listingErrors = [&] {
    const std::string logs = Logs();
    int n = 0;
    for (auto at = logs.find("applications listing without items"); at != std::string::npos;
         at = logs.find("applications listing without items", at + 1)) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return listingErrors() >= 4; }, 15s)) << Logs();
  const int unchanged = CountLogged("[updateApps] Application not changed");
  ASSERT_TRUE(Eventually([&] { return CountLogged("[updateApps] Application not changed") > unchanged; }, 5s))
      << Logs();
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("adding", "updating"));
  EXPECT_EQ(StatusOf("app-ctx-1"), kCompleted);

  // Dropped by POLM: revoked on the unit, then forgotten with its policy.
  PolmLists(Json::array(), Json::array());
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-1").has_value(); }, 15s)) << Logs();
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("adding", "updating", "removing"));
  EXPECT_FALSE(PolicyStored("pol-1"));
  EXPECT_EQ(PolmStatuses("ctx-1", "pol-1").size(), 2u) << "a revocation is not reported";
}

// A rejected application cycles: each pull marks it to be tried again and the next push fails it
// once more. Here the pull comes every 3 s and the push and the report every second, so that the
// failed row stays failed for at least two reports; with one period for all three, a report sees
// it only when it happens to run between the push and the pull of one tick.
class PolicyRejectionTest : public PolicyRoadTest {
 protected:
  void SetUp() override {
    settings_["pullInterval"] = "3s";
    PolicyRoadTest::SetUp();
  }
};

TEST_F(PolicyRejectionTest, RejectionIsReportedAsAnErrorAndReportsWaitForPolm) {
  // A unit that rejects the policy: the application ends in error and POLM hears why.
  ToSim("POST", "/_sim/scenario",
        R"({"services":{"componentUnits":{"/api/backup/v1":{},)"
        R"("/api/firewall/v1":{"deployment":{"status":400,"body":{"reason":"bad rule"}}}}}})");
  PolmLists(Json::array({Application("ctx-2", "pol-2", "policy.firewall", 1)}),
            Json::array({Policy("pol-2", "policy.firewall")}));
  // Each pull tries a rejected application again, so its stored status keeps cycling: the report
  // (made from the stored row and its deployment error) and the log show where it went.
  ASSERT_TRUE(Eventually([&] { return !PolmStatuses("ctx-2", "pol-2").empty(); }, 15s)) << Logs();
  ASSERT_TRUE(Eventually(
      [&] {
        return Logged("Report: completed", {{"app_id", "app-ctx-2"}, {"status", "completed_with_error"}});
      },
      5s))
      << Logs();
  EXPECT_TRUE(Logged("Push: Policy was rejected", {{"app_id", "app-ctx-2"}}));
  auto statuses = PolmStatuses("ctx-2", "pol-2");
  EXPECT_EQ(statuses[0]["deployment"]["state"], "error");
  ASSERT_TRUE(statuses[0]["deployment"]["errors"].is_array());
  EXPECT_EQ(statuses[0]["deployment"]["errors"].size(), 1u);
  EXPECT_THAT(statuses[0]["deployment"]["errors"].dump(), ::testing::HasSubstr("ErrPolicyRejected"));
  EXPECT_EQ(DeploymentStates("/api/firewall/v1").front(), "adding");

  // POLM cannot take statuses for a while: the deployed status is kept and reported later.
  const std::string statusesPath = "/api/policy_management/v4/applications/agent_statuses";
  // The fault and the new application arrive together, so the first report already fails.
  ToSim("POST", "/_sim/scenario",
        Json{{"faults", {{{"path", statusesPath}, {"method", "PATCH"}, {"status", 500}, {"times", 4}}}},
             {"services",
              {{"polm",
                {{"applications", {Application("ctx-2", "pol-2", "policy.firewall", 1),
                                   Application("ctx-3", "pol-3", "policy.backup", 1)}},
                 {"policies", {Policy("pol-2", "policy.firewall"), Policy("pol-3", "policy.backup")}}}}}}}
            .dump());
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-3") == kDeployed; }, 15s)) << Logs();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-3") == kCompleted; }, 20s)) << Logs();
  EXPECT_GE(SimRequestCount("PATCH", statusesPath), 1 + 4) << "the failed reports were sent";
  EXPECT_THAT(ReadFile(Path("plovet.log")), ::testing::HasSubstr("Report: Failed to report application status"));
  statuses = PolmStatuses("ctx-3", "pol-3");
  ASSERT_EQ(statuses.size(), 1u) << ToSim("GET", "/_sim/services/polm").dump();
  EXPECT_EQ(statuses[0]["deployment"]["state"], "deployed");
}

}  // namespace
}  // namespace plovet::e2e
