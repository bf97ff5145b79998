// Protection scoring in the real service: configured on, it is turned off by this Linux build once
// the registration is known, so nothing is ever measured or reported and triggers do nothing.
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

using ScoringOffTest = ServiceTest;

TEST_F(ScoringOffTest, CloudRegistrationOnLinuxNeverScores) {
  settings_["gardixEnabled"] = "true";
  settings_["metricCollectingInterval"] = "200ms";
  StartSim();
  StartPlovet();
  AwaitFirstPull();
  EXPECT_TRUE(Logged("ScoringLoopScoringLoop: Gardix scoring is disabled (unsupported platform)",
                     {{"platform", "linux"}}))
      << Logs();

  // Both trigger routes answer, and the triggers go nowhere.
  const std::string location = AwaitPublishedLocation();
  ASSERT_FALSE(location.empty());
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/plovet/v1/applications/sync", ""},
           {"/run", R"({"policyId":"00000000-0000-0000-0000-000000000000"})"}}) {
    auto answer = Exchange("", ipc::HttpRequest{"PUT", location + path, {}, body});
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, 204) << path;
  }
  // Long enough for several metric periods: two more pulls at 1 s each.
  const int pulls = SimRequestCount("GET", "/api/policy_management/v2/applications");
  ASSERT_TRUE(Eventually(
      [&] { return SimRequestCount("GET", "/api/policy_management/v2/applications") >= pulls + 2; }, 20s));

  for (const auto& r : SimRequests()) {
    const std::string path = r.value("path", "");
    EXPECT_FALSE(path.starts_with("/api/cvss") || path.starts_with("/api/resource_manager")) << path;
  }
  EXPECT_EQ(CountLogged("ScoringLoop: Starting Gardix data collection"), 0);
  EXPECT_EQ(CountLogged("Metric collection skipped because other one already in progress"), 0);
  StopPlovet();
}

}  // namespace
}  // namespace plovet::e2e
