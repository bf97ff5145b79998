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
    // Every deployment to this unit is answered with 400, so policy.firewall is the type that gets
    // refused while policy.backup goes through.
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] =
        Json{{"deployment", {{"status", 400}, {"body", {{"domain", "FW"}, {"code", "BAD_RULE"}, {"message", "no"}}}}}};
    applications_ = Json::array({Application("ctx-a", "pol-a", "policy.backup", 1)});
    // pol-f is listed from the start without an application; a test provokes a refusal just by
    // assigning one to it.
    policies_ = Json::array({Policy("pol-a", "policy.backup"), Policy("pol-f", "policy.firewall")});
    scenario_["services"]["polm"]["applications"] = applications_;
    scenario_["services"]["polm"]["policies"] = policies_;
  }

  // Publishes the complete lists again, not just the addition: an application erased from
  // applications_ beforehand is withdrawn by the same call.
  void Assign(const Json& application) {
    applications_.push_back(application);
    PolmLists(applications_, policies_);
  }

  Json applications_;
  Json policies_;
};

TEST_F(CtlSyncTest, ExitStatusTellsWhatTheWaitedSynchronisationDid) {
  StartService();
  // Without this wait the first deployment of ctx-a could fall into the run below, which expects
  // no change at all.
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-a") == kCompleted; }, 30s)) << Logs();

  {
    SCOPED_TRACE("nothing changed: 0");
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("0 deployed, 0 revoked, 0 dropped, 0 refused, 0 failed; 0 not applied, 0 failed steps;"));
  }
  {
    SCOPED_TRACE("an application added: 2");
    Assign(Application("ctx-b", "pol-a", "policy.backup", 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    // 2 tells that something changed, 4 that something was not applied; a run with both gives 2 +
    // 4 = 6.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("added    policy.backup  pol-a  ctx-b"));
    EXPECT_THAT(run.output, HasSubstr("1 deployed, 0 revoked, 0 dropped, 0 refused, 0 failed; 0 not applied"));
  }
  {
    SCOPED_TRACE("an application rejected: 4");
    Assign(Application("ctx-f", "pol-f", "policy.firewall", 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_THAT(run.output, HasSubstr("failed   policy.firewall  pol-f  ctx-f"));
    EXPECT_THAT(run.output, HasSubstr("deploy 400 BAD_RULE: no"));
    // ctx-f is new, yet it is listed as failed and nothing counts as deployed, so the status is 4
    // without the 2.
    EXPECT_THAT(run.output, HasSubstr("0 deployed, 0 revoked, 0 dropped, 1 refused, 0 failed; 1 not applied"));
  }
  {
    SCOPED_TRACE("one revoked and one more rejected: 6");
    // Erased before Assign publishes, so that one pull sees both changes: the list goes from a, b,
    // f to b, f, g.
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
    // With exceptions off, output that is no JSON gives a discarded value, which the next
    // assertion reports along with the text.
    Json status = Json::parse(run.output, nullptr, false);
    ASSERT_TRUE(status.is_object()) << run.output;
    for (const char* step : {"pull", "push", "report"}) {
      const Json& last = status["lastSteps"][step];
      EXPECT_TRUE(last["lastRun"].is_string()) << step << ": " << last.dump();
      EXPECT_TRUE(last["lastSuccess"].is_string()) << step;
      EXPECT_TRUE(last["durationSeconds"].is_number()) << step;
      // The push has just had ctx-f and ctx-g refused: a refusal belongs to the application and is
      // no error of the step.
      EXPECT_TRUE(last["error"].is_null()) << step;
      EXPECT_GE(last["runs"].get<int>(), 1) << step;
    }
  }
  {
    SCOPED_TRACE("a wait too short: 1");
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "1ms"});
    EXPECT_EQ(run.status, 1) << run.output;
    // The requested pull may already have run by the first look at the steps.
    EXPECT_THAT(run.output, ::testing::ContainsRegex("timed out after 1ms waiting for the (pull|push|report)\n"));
  }
  StopPlovet();
  {
    SCOPED_TRACE("the service not running: 1");
    CtlRun run = Ctl({"sync", "--wait"});
    // The same status as for the timeout above; only the message tells the two apart.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("plovetctl: asking http://127.0.0.1:"));
    EXPECT_THAT(run.output, Not(HasSubstr("added")));
  }
}

// A unit that refuses every deployment: each run says so (4), whatever status the application passes
// through meanwhile, and status tells why and when the push tries again.
TEST_F(CtlSyncTest, AnApplicationThatItsUnitAlwaysRefusesFailsEveryRun) {
  StartService();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-a") == kCompleted; }, 30s)) << Logs();
  Assign(Application("ctx-f", "pol-f", "policy.firewall", 1));
  // Nothing is assigned between the runs, so from the second one on the 4 comes from the standing
  // refusal alone.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    CtlRun run = Ctl({"sync", "--wait", "--timeout", "30s"});
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_THAT(run.output, HasSubstr("failed   policy.firewall  pol-f  ctx-f"));
    EXPECT_THAT(run.output, Not(HasSubstr("added    policy.firewall")));
    EXPECT_THAT(run.output, Not(HasSubstr("updated  policy.firewall")));
    EXPECT_THAT(run.output, HasSubstr("1 not applied"));
  }

  CtlRun json = Ctl({"status", "--json"});
  ASSERT_EQ(json.status, 0) << json.output;
  Json status = Json::parse(json.output, nullptr, false);
  ASSERT_TRUE(status.is_object()) << json.output;
  EXPECT_EQ(status["pushDetail"], "");
  // Stays null when ctx-f is not listed, so the is_object check below also catches a missing
  // application.
  Json retry;
  for (const Json& app : status["applications"]) {
    if (app["contextId"] == "ctx-f") retry = app["retry"];
    if (app["contextId"] == "ctx-a") {
      EXPECT_TRUE(app["retry"].is_null()) << app.dump();
    }
  }
  ASSERT_TRUE(retry.is_object()) << json.output;
  EXPECT_EQ(retry["action"], "deploy");
  // At least one attempt for each of the five waited runs; a lower bound, since further pushes may
  // add to it.
  EXPECT_GE(retry["attempts"].get<int>(), 5) << "a refusal on every run";
  EXPECT_EQ(retry["lastFailure"]["httpStatus"], 400);
  EXPECT_EQ(retry["lastFailure"]["code"], "BAD_RULE");
  EXPECT_EQ(retry["lastFailure"]["message"], "no");
  EXPECT_TRUE(retry["lastFailure"]["at"].is_string());
  EXPECT_TRUE(retry["nextAttempt"].is_string());
  EXPECT_EQ(retry["afterPull"], true) << "a refused deployment waits for a pull as well";
  // This count adds up over pushes: one refused application reaches 5 only across the runs.
  EXPECT_GE(status["push"]["counts"]["deployRefused"].get<int>(), 5);

  CtlRun table = Ctl({"status"});
  ASSERT_EQ(table.status, 0) << table.output;
  EXPECT_THAT(table.output, HasSubstr("NOT APPLIED"));
  EXPECT_THAT(table.output, HasSubstr("400 BAD_RULE: no"));
}

}  // namespace
}  // namespace plovet::e2e
