// Component units that fail the real `plovet run`: a unit that keeps refusing a revocation, and
// units that hang or drop the connection while a policy is deployed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Ge;
using ::testing::Lt;

class UnitFailureTest : public ServiceTest {
 protected:
  // When each deployment request with `state` reached the unit at `uri`, by the stand-in's clock (ms).
  std::vector<int64_t> DeploymentTimes(const std::string& uri, const std::string& state) const {
    std::vector<int64_t> times;
    for (const auto& r : SimRequests()) {
      if (r.value("method", "") != "PUT" || r.value("path", "") != uri + "/deployment") continue;
      Json body = Json::parse(r.value("body", ""), nullptr, false);
      if (body.is_object() && body.value("state", "") == state) times.push_back(r.value("receivedAtMs", int64_t{0}));
    }
    return times;
  }

  // Polls until `uri` has received `count` deployments with `state`. Meanwhile every sample taken
  // after the first and before the last of them must find the application in `waiting`: the
  // stored status is read before the requests, so a sample never sees a later request's outcome.
  void AwaitAttemptsWhileWaiting(const std::string& app, const std::string& uri, const std::string& state,
                                 size_t count, int waiting, std::chrono::milliseconds limit) {
    std::vector<int> seen;
    bool reached = Eventually(
        [&] {
          int status = StatusOf(app);
          size_t sent = DeploymentTimes(uri, state).size();
          if (sent >= 1 && sent < count && status != waiting) seen.push_back(status);
          return sent >= count;
        },
        limit);
    ASSERT_TRUE(reached) << Logs();
    EXPECT_THAT(seen, ::testing::IsEmpty()) << "statuses seen between the attempts";
  }
};

TEST_F(UnitFailureTest, RevocationIsAbandonedAfterTheFifthFailure) {
  // One attempt per push (no transport retries) and backoff intervals of 300 ms, 600 ms, 1.2 s, 2.4 s.
  settings_["pushInterval"] = "100ms";
  settings_["unitClient"] = "\n  maxRetryCount: 0\n  backoffInterval: 50ms";
  settings_["deployBackoff"] = "\n  initialInterval: 300ms\n  ceiling: 2400ms";
  const std::vector<int64_t> intervals = {300, 600, 1200, 2400};
  StartSim();
  StartPlovet();
  AwaitFirstPull();

  PolmLists(Json::array({Application("ctx-r", "pol-r", "policy.backup", 1)}),
            Json::array({Policy("pol-r", "policy.backup")}));
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-r") == kCompleted; }, 15s)) << Logs();
  ASSERT_EQ(PolmStatuses("ctx-r", "pol-r").size(), 1u);

  // From now on the unit answers every deployment request with an ordinary failure.
  ToSim("POST", "/_sim/scenario",
        R"({"services":{"componentUnits":{"/api/backup/v1":{"deployment":{"status":500}},"/api/firewall/v1":{}}}})");
  PolmLists(Json::array(), Json::array());
  AwaitAttemptsWhileWaiting("app-ctx-r", "/api/backup/v1", "removing", 5, kToDelete, 20s);
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-r").has_value(); }, 5s)) << Logs();

  std::vector<int64_t> times = DeploymentTimes("/api/backup/v1", "removing");
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_THAT(times[i] - times[i - 1], Ge(intervals[i - 1])) << "wait before revocation attempt " << i + 1;
  }
  EXPECT_THAT(times[1] - times[0], Lt(intervals.back())) << "the first retry waits the first interval";
  EXPECT_TRUE(Logged("[DeployPolicyStateToUnits] Giving up on revocation after retry cap; finalizing removal",
                     {{"app_id", "app-ctx-r"}, {"attempts", 5}, {"cap", 5}}))
      << Logs();
  EXPECT_FALSE(PolicyStored("pol-r")) << "the last application of the policy went with it";
  EXPECT_EQ(CountRows("applications"), 0);
  EXPECT_EQ(PolmStatuses("ctx-r", "pol-r").size(), 1u) << "an abandoned revocation is not reported";

  // Nothing is left to revoke: later pushes leave the unit alone.
  const int pushes = CountLogged("DeployPolicyStateToUnits");
  ASSERT_TRUE(Eventually([&] { return CountLogged("DeployPolicyStateToUnits") >= pushes + 3; }, 10s)) << Logs();
  EXPECT_EQ(DeploymentTimes("/api/backup/v1", "removing").size(), 5u);
}

// A unit that hangs past the request time limit and one whose connection is dropped: the first
// attempt fails, the application stays to be added, and a later push after the backoff deploys it.
TEST_F(UnitFailureTest, DeploymentThatHangsOrIsDroppedIsRetriedAfterTheBackoff) {
  settings_["pushInterval"] = "200ms";
  settings_["unitRequestTimeout"] = "1s";
  settings_["deployBackoff"] = "\n  initialInterval: 1500ms\n  ceiling: 1500ms";
  constexpr int64_t kTimeLimit = 1000, kBackoff = 1500, kHang = 5000;
  scenario_["services"]["componentUnits"]["/api/backup/v1"] =
      Json{{"deployment", {{{"delayMs", kHang}, {"times", 1}}, {{"status", 204}}}}};
  // The HTTP client sends a request again at once when a kept-alive connection dies before any
  // answer, so the stand-in drops two requests: one attempt (or two) fails either way.
  scenario_["faults"] = Json::array({{{"path", "/api/firewall/v1/deployment"}, {"drop", true}, {"times", 2}}});
  StartSim();
  StartPlovet();
  AwaitFirstPull();

  struct Case {
    const char* name;
    std::string context, policy, type, unit;
    size_t requests;            // deployment requests the unit sees, the successful one last
    int64_t lastFailureLasts;  // at least, from the unit's receipt until the failure starts the backoff
  };
  const std::vector<Case> cases = {
      // The time limit starts with the exchange, a little before the unit sees the request.
      {"hangs", "ctx-h", "pol-h", "policy.backup", "/api/backup/v1", 2, kTimeLimit - 100},
      {"drops", "ctx-d", "pol-d", "policy.firewall", "/api/firewall/v1", 3, 0},
  };
  Json applications = Json::array(), policies = Json::array();
  for (const auto& c : cases) {
    applications.push_back(Application(c.context, c.policy, c.type, 1));
    policies.push_back(Policy(c.policy, c.type));
  }
  PolmLists(applications, policies);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = "app-" + c.context;
    AwaitAttemptsWhileWaiting(app, c.unit, "adding", c.requests, kToAdd, 20s);
    ASSERT_TRUE(Eventually([&] { return StatusOf(app) == kCompleted; }, 10s)) << Logs();
    std::vector<int64_t> times = DeploymentTimes(c.unit, "adding");
    ASSERT_EQ(times.size(), c.requests);
    EXPECT_THAT(times[c.requests - 1] - times[c.requests - 2], Ge(c.lastFailureLasts + kBackoff));
    EXPECT_TRUE(Logged("Push: Could not deploy policy", {{"app_id", app}, {"app_status", "to_add"}})) << Logs();
    auto statuses = PolmStatuses(c.context, c.policy);
    ASSERT_EQ(statuses.size(), 1u) << ToSim("GET", "/_sim/services/polm").dump();
    EXPECT_EQ(statuses[0]["deployment"]["state"], "deployed");
    EXPECT_EQ(Stored(app)->deploymentError, "");
  }
  std::vector<int64_t> hung = DeploymentTimes("/api/backup/v1", "adding");
  EXPECT_THAT(hung[1] - hung[0], Lt(kHang)) << "the time limit, not the unit, ended the first attempt";
}

}  // namespace
}  // namespace plovet::e2e
