// `plovetctl plan` against the real `plovet run` and the agent core stand-in: what the next pull
// would change, without any change, beside the loop and held back by the policy manager's wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/e2e/ctl_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr char kListing[] = "/api/policy_management/v2/applications";

class CtlPlanTest : public CtlServiceTest {
 protected:
  void SetUp() override {
    // The pull runs only when asked; pushes and reports go on meanwhile.
    settings_["pullInterval"] = "1h";
    settings_["pushInterval"] = "300ms";
    settings_["reportInterval"] = "500ms";
    applications_ = Json::array({Application("ctx-a", "pol-a", "policy.backup", 1),
                                 Application("ctx-b", "pol-a", "policy.backup", 1)});
    Json firewall = Policy("pol-f", "policy.firewall");
    firewall["lsFeatures"] = "fw-extra";
    policies_ = Json::array({Policy("pol-a", "policy.backup"), firewall});
    scenario_["services"]["polm"]["applications"] = applications_;
    scenario_["services"]["polm"]["policies"] = policies_;
  }

  void StartSettled() {
    StartService();
    ASSERT_TRUE(Eventually(
        [&] { return StatusOf("app-ctx-a") == kCompleted && StatusOf("app-ctx-b") == kCompleted; }, 30s))
        << Logs();
  }

  // What plan must leave as it was: the rows, what POLM and the units received.
  std::string Footprint() const {
    std::string out;
    for (const char* id : {"app-ctx-a", "app-ctx-b", "app-ctx-f"}) {
      auto row = Stored(id);
      out += std::string(id) + "=" + (row ? std::to_string(row->status) + "/" + row->document.dump() : "none") + " ";
    }
    out += "patches=" + std::to_string(SimRequestCount("PATCH", "/api/policy_management/v4/applications/agent_statuses"));
    out += " deployments=" + std::to_string(DeploymentStates("/api/backup/v1").size()) + "," +
           std::to_string(DeploymentStates("/api/firewall/v1").size());
    return out;
  }

  // A count of a step ("runs", "failures") as the service's last-steps route tells it; -1 unknown.
  int StepCount(const std::string& step, const char* count = "runs") const {
    Json steps = Json::parse(ServiceGet("/steps"), nullptr, false);
    if (!steps.is_object()) return -1;
    return steps["steps"][step].value(count, -1);
  }

  Json applications_;
  Json policies_;
};

TEST_F(CtlPlanTest, ShowsWhatTheNextPullWouldChangeAndChangesNothing) {
  StartSettled();
  {
    SCOPED_TRACE("nothing pending: 0");
    CtlRun run = Ctl({"plan"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "features: none\n0 to add, 0 to update, 0 to revoke, 2 unchanged\n");
  }

  // The policy manager withdraws one, changes one and assigns a new one.
  Json changed = Json::array({Application("ctx-b", "pol-a", "policy.backup", 2),
                              Application("ctx-f", "pol-f", "policy.firewall", 1)});
  PolmLists(changed, policies_);
  const std::string before = Footprint();
  const int listings = SimRequestCount("GET", kListing);
  {
    SCOPED_TRACE("changes pending: 2");
    CtlRun run = Ctl({"plan"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output,
              "add     policy.firewall  pol-f  ctx-f  sequence 1, features fw-extra\n"
              "update  policy.backup  pol-a  ctx-b  sequence 1 -> 2\n"
              "revoke  policy.backup  pol-a  ctx-a  withdrawn, revoked on its unit\n"
              "features: fw-extra\n"
              "1 to add, 1 to update, 1 to revoke, 0 unchanged\n");
  }
  {
    SCOPED_TRACE("the same as one document");
    CtlRun run = Ctl({"plan", "--json"});
    EXPECT_EQ(run.status, 2) << run.output;
    Json doc = Json::parse(run.output, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << run.output;
    EXPECT_EQ(doc["summary"], (Json{{"add", 1}, {"update", 1}, {"revoke", 1}, {"unchanged", 0}}));
    ASSERT_EQ(doc["applications"].size(), 3u);
    EXPECT_EQ(doc["applications"][1]["differs"], Json::array({"sequence"}));
    EXPECT_EQ(doc["applications"][1]["previousSequence"], 1);
    EXPECT_EQ(doc["applications"][2]["reason"], "withdrawn");
    EXPECT_EQ(doc["features"], Json::array({"fw-extra"}));
  }
  // Each plan fetched the listing; nothing was stored, deployed, revoked or reported, and the
  // plans are counted as their own step.
  EXPECT_EQ(SimRequestCount("GET", kListing), listings + 2);
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(SimRequestCount("POST", "/api/update_controller/v1/features"), 0);
  EXPECT_THAT(ServiceGet("/metrics"), HasSubstr("plovet_step_runs_total{step=\"plan\"} 3\n"));
  EXPECT_EQ(StepCount("pull"), 1) << "a plan is no pull";

  // The pull then does what the plan said; afterwards nothing is pending.
  CtlRun sync = Ctl({"sync", "--wait", "--timeout", "30s"});
  EXPECT_EQ(sync.status & 2, 2) << sync.output;
  EXPECT_THAT(sync.output, HasSubstr("revoked  policy.backup  pol-a  ctx-a"));
  CtlRun after = Ctl({"plan"});
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_THAT(after.output, HasSubstr("0 to add, 0 to update, 0 to revoke, 2 unchanged\n"));
}

TEST_F(CtlPlanTest, PlansRunBesideTheLoopAndShareOneFetch) {
  StartSettled();
  // The listing answers after 3 s, once.
  ToSim("POST", "/_sim/faults", Json{{"path", kListing}, {"method", "GET"}, {"delayMs", 3000}, {"times", 1}}.dump());
  const int listings = SimRequestCount("GET", kListing);
  std::vector<std::string> outputs;
  std::vector<std::unique_ptr<ChildProcess>> plans;
  outputs.push_back(NextOutput());
  plans.push_back(std::make_unique<ChildProcess>(CtlArgs({"plan"}), std::map<std::string, std::string>{}, outputs[0]));
  ASSERT_TRUE(Eventually([&] { return SimRequestCount("GET", kListing) == listings + 1; }, 10s));
  // Two more while the first waits for the policy manager.
  for (int i = 1; i < 3; ++i) {
    outputs.push_back(NextOutput());
    plans.push_back(std::make_unique<ChildProcess>(CtlArgs({"plan"}), std::map<std::string, std::string>{}, outputs[i]));
  }
  const int pushes = StepCount("push");
  ASSERT_GE(pushes, 0);
  // The loop goes on while the plans wait: pushes every 300 ms.
  EXPECT_TRUE(Eventually([&] { return StepCount("push") >= pushes + 3; }, 2500ms)) << "the loop was held up";
  for (size_t i = 0; i < plans.size(); ++i) {
    CtlRun run = Finish(*plans[i], outputs[i]);
    EXPECT_EQ(run.status, 0) << i << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr("0 to add, 0 to update, 0 to revoke, 2 unchanged")) << i;
  }
  EXPECT_EQ(SimRequestCount("GET", kListing), listings + 1) << "the plans that came meanwhile shared the first";
}

TEST_F(CtlPlanTest, ThePolicyManagersWaitHoldsPlansBack) {
  settings_["honorRetryAfter"] = "true";
  // A 503 is not tried again: the pull ends on it, with the wait it asked for.
  settings_["polmClient"] = "\n  maxRetryCount: 1\n  backoffInterval: 50ms\n  retryableCodes: []";
  StartSettled();
  ToSim("POST", "/_sim/faults",
        Json{{"path", kListing}, {"method", "GET"}, {"status", 503}, {"headers", {{"Retry-After", "120"}}}, {"times", 1}}
            .dump());
  const int pullFailures = StepCount("pull", "failures");
  ASSERT_GE(pullFailures, 0);
  ASSERT_EQ(Ctl({"sync"}).status, 0);
  ASSERT_TRUE(Eventually([&] { return StepCount("pull", "failures") > pullFailures; }, 20s)) << Logs();
  const int listings = SimRequestCount("GET", kListing);

  CtlRun run = Ctl({"plan"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("answered 503: the policy manager asked to wait: no plan for 1"));
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  EXPECT_EQ(SimRequestCount("GET", kListing), listings) << "a plan held back asks nothing";
}

TEST_F(CtlPlanTest, AStopDuringAPlanStaysPrompt) {
  StartSettled();
  // The listing answers after 8 s: the plan waits for the policy manager when the stop comes.
  ToSim("POST", "/_sim/faults", Json{{"path", kListing}, {"method", "GET"}, {"delayMs", 8000}, {"times", 1}}.dump());
  const auto answered = std::chrono::steady_clock::now() + 8s;
  const int listings = SimRequestCount("GET", kListing);
  const std::string output = NextOutput();
  ChildProcess plan(CtlArgs({"plan"}), {}, output);
  ASSERT_TRUE(Eventually([&] { return SimRequestCount("GET", kListing) == listings + 1; }, 10s));

  const auto stopped = std::chrono::steady_clock::now();
  plovet_->Signal(SIGINT);
  auto status = plovet_->WaitExit(10s);
  const auto took = std::chrono::steady_clock::now() - stopped;
  plovet_.reset();
  ASSERT_TRUE(status.has_value()) << "plovet did not end after SIGINT";
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
  EXPECT_LT(took, 2s) << "the stop waited for the plan: "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  CtlRun run = Finish(plan, output);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("the service is stopping")) << run.output;
  // The stand-in stops cleanly once it has answered.
  std::this_thread::sleep_until(answered);
}

TEST_F(CtlPlanTest, APlanAnsweredAfterTheWaitWasAskedDoesNotLiftIt) {
  settings_["honorRetryAfter"] = "true";
  settings_["polmClient"] = "\n  maxRetryCount: 1\n  backoffInterval: 50ms\n  retryableCodes: []";
  StartSettled();
  // The plan's listing is answered after 3 s, well after the pull that asks meanwhile was told to
  // wait two minutes.
  ToSim("POST", "/_sim/faults", Json{{"path", kListing}, {"method", "GET"}, {"delayMs", 3000}, {"times", 1}}.dump());
  ToSim("POST", "/_sim/faults",
        Json{{"path", kListing}, {"method", "GET"}, {"status", 503}, {"headers", {{"Retry-After", "120"}}}, {"times", 1}}
            .dump());
  const int listings = SimRequestCount("GET", kListing);
  const std::string output = NextOutput();
  ChildProcess plan(CtlArgs({"plan"}), {}, output);
  ASSERT_TRUE(Eventually([&] { return SimRequestCount("GET", kListing) == listings + 1; }, 10s));
  const int pullFailures = StepCount("pull", "failures");
  ASSERT_EQ(Ctl({"sync"}).status, 0);
  ASSERT_TRUE(Eventually([&] { return StepCount("pull", "failures") > pullFailures; }, 20s)) << Logs();
  CtlRun run = Finish(plan, output);
  EXPECT_EQ(run.status, 0) << run.output;

  // The wait still holds the next pull back.
  const int after = SimRequestCount("GET", kListing);
  ASSERT_EQ(Ctl({"sync"}).status, 0);
  EXPECT_FALSE(Eventually([&] { return SimRequestCount("GET", kListing) > after; }, 3s))
      << "a pull asked the policy manager during its wait";
}

TEST_F(CtlPlanTest, AWaitThatAPlanWasAskedForDoesNotHoldThePullBack) {
  settings_["honorRetryAfter"] = "true";
  settings_["polmClient"] = "\n  maxRetryCount: 1\n  backoffInterval: 50ms\n  retryableCodes: []";
  StartSettled();
  ToSim("POST", "/_sim/faults",
        Json{{"path", kListing}, {"method", "GET"}, {"status", 503}, {"headers", {{"Retry-After", "120"}}}, {"times", 1}}
            .dump());
  CtlRun run = Ctl({"plan"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("answered 500"));

  // The loop's pull asks as it would have without the plan.
  const int listings = SimRequestCount("GET", kListing);
  ASSERT_EQ(Ctl({"sync"}).status, 0);
  EXPECT_TRUE(Eventually([&] { return SimRequestCount("GET", kListing) > listings; }, 10s))
      << "the plan's answer held the pull back" << Logs();
}

}  // namespace
}  // namespace plovet::e2e
