// The agent core restarts under a running `plovet run`: the new one knows neither the unit's
// client nor its tokens, so every request and every token renewal is refused as unauthorised
// until the service signs on afresh.
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

class AgentCoreRestartTest : public ServiceTest {};

TEST_F(AgentCoreRestartTest, SignsOnAfreshAndGoesOn) {
  StartSim();
  StartPlovet();
  AwaitFirstPull();

  RestartSim();
  PolmLists(Json::array({Application("ctx-r", "pol-r", "policy.backup", 1)}),
            Json::array({Policy("pol-r", "policy.backup")}));

  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-r") == kCompleted; }, 40s)) << Logs();
  EXPECT_EQ(DeploymentStates("/api/backup/v1"), std::vector<std::string>{"adding"});
  EXPECT_EQ(PolmStatuses("ctx-r", "pol-r").size(), 1u);
  // Each of the service's two sign-on clients asks the new agent core for a client of its own.
  EXPECT_GE(SimRequestCount("POST", "/idp/clients"), 1);
  EXPECT_TRUE(Logged("Signed on afresh")) << Logs();
}

}  // namespace
}  // namespace plovet::e2e
