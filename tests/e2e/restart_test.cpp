// The real `plovet run` killed (SIGKILL) while a component unit is still working on its first
// deployment of a policy, then started again: the policy may have reached the unit, so when POLM
// drops the application later the unit is asked to revoke it, and the database ends up with
// neither duplicates nor lost rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Whether POLM drops the application while plovet is down (before it is deployed again) or after
// the restarted service has deployed it again.
enum class Drop { WhileDown, AfterRedeployment };

class RestartTest : public ServiceTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(RestartTest, ApplicationInFlightAtAKillIsRevokedWhenDropped) {
  settings_["pushInterval"] = "200ms";
  settings_["unitRequestTimeout"] = "10s";
  // The unit takes 4 s over the first deployment, then answers at once.
  scenario_["services"]["componentUnits"]["/api/backup/v1"] =
      Json{{"deployment", {{{"delayMs", 4000}, {"times", 1}}, {{"status", 204}}}}};
  StartSim();
  StartPlovet();
  AwaitFirstPull();
  const Json listed = Json::array({Application("ctx-k", "pol-k", "policy.backup", 1)});
  PolmLists(listed, Json::array({Policy("pol-k", "policy.backup")}));

  ASSERT_TRUE(Eventually([&] { return DeploymentStates("/api/backup/v1").size() == 1; }, 15s)) << Logs();
  KillPlovet();
  auto row = Stored("app-ctx-k");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, kToAdd);
  EXPECT_TRUE(row->everDeployed) << "the unit may hold the policy from now on";

  if (GetParam() == Drop::WhileDown) PolmLists(Json::array(), Json::array());
  StartPlovet();
  if (GetParam() == Drop::AfterRedeployment) {
    ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-k") == kCompleted; }, 30s)) << Logs();
    EXPECT_EQ(CountRows("applications"), 1);
    EXPECT_EQ(CountRows("policies"), 1);
    EXPECT_EQ(PolmStatuses("ctx-k", "pol-k").size(), 1u);
    PolmLists(Json::array(), Json::array());
  }
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-k").has_value(); }, 30s)) << Logs();

  if (GetParam() == Drop::WhileDown) {
    EXPECT_THAT(DeploymentStates("/api/backup/v1"), ElementsAre("adding", "removing"));
  } else {
    EXPECT_THAT(DeploymentStates("/api/backup/v1"), ElementsAre("adding", "adding", "removing"));
  }
  EXPECT_EQ(CountRows("applications"), 0);
  EXPECT_EQ(CountRows("policies"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kill, RestartTest, ::testing::Values(Drop::WhileDown, Drop::AfterRedeployment),
                         [](const auto& info) {
                           return info.param == Drop::WhileDown ? "DroppedWhileDown" : "DroppedAfterRedeployment";
                         });

}  // namespace
}  // namespace plovet::e2e
