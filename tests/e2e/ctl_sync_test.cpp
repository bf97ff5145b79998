// `plovetctl sync --wait` against the real `plovet run` and the agent core stand-in: one case for
// each exit status, and the last steps in `plovetctl status --json`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/ctl_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class CtlSyncTest : public CtlServiceTest {
 protected:
  void SetUp() override {
    // The pull runs when asked; pushes and reports follow soon after.
    settings_["pullInterval"] = "1h";
    settings_["pushInterval"] = "300ms";
    settings_["reportInterval"] = "500ms";
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] =
        Json{{"deployment", {{"status", 400}, {"body", {{"domain", "FW"}, {"code", "BAD_RULE"}, {"message", "no"}}}}}};
    applications_ = Json::array({Application("ctx-a", "pol-a", "policy.backup", 1)});
    policies_ = Json::array({Policy("pol-a", "policy.backup"), Policy("pol-f", "policy.firewall")});
    scenario_["services"]["polm"]["applications"] = applications_;
    scenario_["services"]["polm"]["policies"] = policies_;
  }

  void Assign(const Json& application) {
    applications_.push_back(application);
    PolmLists(applications_, policies_);
  }

  Json applications_;
  Json policies_;
};

TEST_F(CtlSyncTest, ExitStatusTellsWhatTheWaitedSynchronisationDid) {
  StartService();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-a") == kCompleted; }, 30s)) << Logs();

  {
    SCOPED_TRACE("nothing changed: 0");
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("0 added, 0 updated, 0 revoked, 0 failed, 0 failed steps;"));
  }
  {
    SCOPED_TRACE("an application added: 2");
    Assign(Application("ctx-b", "pol-a", "policy.backup", 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("added    policy.backup  pol-a  ctx-b"));
    EXPECT_THAT(run.output, HasSubstr("1 added, 0 updated, 0 revoked, 0 failed"));
  }
  {
    SCOPED_TRACE("an application rejected: 4");
    Assign(Application("ctx-f", "pol-f", "policy.firewall", 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_THAT(run.output, HasSubstr("failed   policy.firewall  pol-f  ctx-f"));
    EXPECT_THAT(run.output, HasSubstr("ErrPolicyRejected"));
    EXPECT_THAT(run.output, HasSubstr("0 added, 0 updated, 0 revoked, 1 failed"));
  }
  {
    SCOPED_TRACE("one revoked and one more rejected: 6");
    applications_.erase(applications_.begin());  // ctx-a
    Assign(Application("ctx-g", "pol-f", "policy.firewall", 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_THAT(run.output, HasSubstr("revoked  policy.backup  pol-a  ctx-a"));
    EXPECT_THAT(run.output, HasSubstr("failed   policy.firewall  pol-f  ctx-g"));
  }
  {
    SCOPED_TRACE("the last steps in the status");
    CtlRun run = Ctl({"status", "--json"});
    ASSERT_EQ(run.status, 0) << run.output;
    Json status = Json::parse(run.output, nullptr, false);
    ASSERT_TRUE(status.is_object()) << run.output;
    for (const char* step : {"pull", "push", "report"}) {
      const Json& last = status["lastSteps"][step];
      EXPECT_TRUE(last["lastRun"].is_string()) << step << ": " << last.dump();
      EXPECT_TRUE(last["lastSuccess"].is_string()) << step;
      EXPECT_TRUE(last["durationSeconds"].is_number()) << step;
      EXPECT_TRUE(last["error"].is_null()) << step;
      EXPECT_GE(last["runs"].get<int>(), 1) << step;
    }
  }
  {
    SCOPED_TRACE("a wait too short: 1");
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "1ms"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("timed out after 1ms waiting for the pull"));
  }
  StopPlovet();
  {
    SCOPED_TRACE("the service not running: 1");
    CtlRun run = Ctl({"sync", "--wait"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("plovetctl: asking http://127.0.0.1:"));
    EXPECT_THAT(run.output, Not(HasSubstr("added")));
  }
}

}  // namespace
}  // namespace plovet::e2e
