// `plovetctl history` against the real `plovet run` and the agent core stand-in: what the service
// did, across a graceful restart and across a kill (SIGKILL) in the middle of a step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kCompletedWithError = 12;
constexpr char kStatusesPath[] = "/api/policy_management/v4/applications/agent_statuses";

struct CtlRun {
  int status = -1;
  std::string output;
};

class HistoryTest : public ServiceTest {
 protected:
  void SetUp() override {
    settings_["pushInterval"] = "300ms";
    settings_["reportInterval"] = "300ms";
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] = Json{
        {"deployment",
         {{"status", 400}, {"body", {{"domain", "FW"}, {"code", "BAD_RULE"}, {"message", "port 99999 is out of range"}}}}}};
  }

  // plovetctl history with the service's own configuration; its standard output and error together.
  CtlRun History(std::vector<std::string> args) {
    args.insert(args.begin(), {PLOVETCTL_EXECUTABLE, "history", "-config", Path("plovet.yaml")});
    const std::string output = Path("history-" + std::to_string(++runs_) + ".out");
    ChildProcess ctl(args, {}, output);
    auto status = ctl.WaitExit(60s);
    CtlRun run;
    if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
    run.output = ReadFile(output);
    return run;
  }
  // Every event kept, oldest first.
  Json Events() {
    CtlRun run = History({"--json", "--limit", "0"});
    EXPECT_EQ(run.status, 0) << run.output;
    Json doc = Json::parse(run.output, nullptr, false);
    return doc.is_object() ? doc["events"] : Json::array();
  }
  // The events of one kind for one application.
  static std::vector<Json> Of(const Json& events, const std::string& kind, const std::string& applicationId) {
    std::vector<Json> found;
    for (const Json& e : events) {
      if (e["event"] == kind && e["applicationId"] == applicationId) found.push_back(e);
    }
    return found;
  }

  int runs_ = 0;
};

TEST_F(HistoryTest, TellsWhatWasDoneAndKeepsItAcrossARestart) {
  const Json backup = Application("ctx-a", "pol-a", "policy.backup", 1);
  const Json firewall = Application("ctx-f", "pol-f", "policy.firewall", 1);
  const Json policies = Json::array({Policy("pol-a", "policy.backup"), Policy("pol-f", "policy.firewall")});
  scenario_["services"]["polm"]["applications"] = Json::array({backup, firewall});
  scenario_["services"]["polm"]["policies"] = policies;
  StartSim();
  StartPlovet();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-a") == kCompleted; }, 30s)) << Logs();
  ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-f") == kCompletedWithError; }, 30s)) << Logs();
  Json events;
  ASSERT_TRUE(Eventually([&] {
    events = Events();
    return !Of(events, "reported", "app-ctx-f").empty() && !Of(events, "reported", "app-ctx-a").empty();
  }, 10s)) << events.dump(2);

  for (const char* kind : {"added", "deployed"}) EXPECT_EQ(Of(events, kind, "app-ctx-a").size(), 1u) << kind;
  EXPECT_EQ(Of(events, "reported", "app-ctx-a")[0]["status"], "completed");
  const std::vector<Json> refused = Of(events, "deploy_refused", "app-ctx-f");
  ASSERT_FALSE(refused.empty()) << events.dump(2);
  EXPECT_EQ(refused[0]["step"], "push");
  EXPECT_EQ(refused[0]["policyType"], "policy.firewall");
  EXPECT_EQ(refused[0]["policyId"], "pol-f");
  EXPECT_EQ(refused[0]["contextId"], "ctx-f");
  EXPECT_EQ(refused[0]["sequenceId"], 1);
  EXPECT_EQ(refused[0]["status"], "error");
  EXPECT_EQ(refused[0]["httpStatus"], 400);
  EXPECT_EQ(refused[0]["code"], "BAD_RULE");
  EXPECT_EQ(refused[0]["message"], "port 99999 is out of range");
  EXPECT_EQ(Of(events, "reported", "app-ctx-f")[0]["status"], "completed_with_error");
  EXPECT_THAT(events.dump(), Not(HasSubstr("settings"))) << "no policy document is kept";

  // A graceful restart keeps what was recorded; the withdrawal after it follows it.
  const Json before = events;
  StopPlovet();
  StartPlovet();
  PolmLists(Json::array({firewall}), policies);
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-a").has_value(); }, 30s)) << Logs();
  ASSERT_TRUE(Eventually([&] { return !Of(Events(), "revoked", "app-ctx-a").empty(); }, 10s));
  events = Events();
  ASSERT_GE(events.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(events[i], before[i]) << i;

  CtlRun ofPolicy = History({"--json", "--policy", "pol-a", "--limit", "2"});
  ASSERT_EQ(ofPolicy.status, 0) << ofPolicy.output;
  const Json last = Json::parse(ofPolicy.output)["events"];
  ASSERT_EQ(last.size(), 2u) << last.dump(2);
  EXPECT_EQ(last[0]["event"], "withdrawn");
  EXPECT_EQ(last[0]["status"], "to_delete");
  EXPECT_EQ(last[1]["event"], "revoked");

  CtlRun table = History({"--limit", "3"});
  EXPECT_EQ(table.status, 0);
  EXPECT_THAT(table.output, HasSubstr("TIME "));
  EXPECT_THAT(table.output, HasSubstr("\n3 events\n"));
}

// Killed while a report is under way: every event of the steps that had ended is kept (those of
// the report may be lost with it), the file stays readable, and the restarted service appends to it.
TEST_F(HistoryTest, AKillLosesNothingOfTheStepsThatHadEnded) {
  constexpr int kApplications = 20;
  Json applications = Json::array();
  for (int i = 0; i < kApplications; ++i) applications.push_back(Application("ctx-" + std::to_string(i), "pol-a", "policy.backup", 1));
  scenario_["services"]["polm"]["applications"] = applications;
  scenario_["services"]["polm"]["policies"] = Json::array({Policy("pol-a", "policy.backup")});
  // Each status report takes a while, so that the kill comes in the middle of the report.
  scenario_["faults"] = Json::array({{{"path", kStatusesPath}, {"method", "PATCH"}, {"delayMs", 300}}});
  StartSim();
  StartPlovet();
  ASSERT_TRUE(Eventually([&] { return SimRequestCount("PATCH", kStatusesPath) >= 2; }, 30s)) << Logs();
  KillPlovet();

  Json events = Events();
  // The report under way when the process died may have lost its events; those it had not reached
  // yet are reported by the restarted service.
  std::vector<std::string> unreported;
  for (int i = 0; i < kApplications; ++i) {
    const std::string id = "app-ctx-" + std::to_string(i);
    EXPECT_EQ(Of(events, "added", id).size(), 1u) << id;
    EXPECT_EQ(Of(events, "deployed", id).size(), 1u) << id;
    if (StatusOf(id) == kDeployed) unreported.push_back(id);
  }
  EXPECT_FALSE(unreported.empty()) << "the kill came before the report had ended";

  StartPlovet();
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < kApplications; ++i) {
      if (StatusOf("app-ctx-" + std::to_string(i)) != kCompleted) return false;
    }
    return true;
  }, 60s)) << Logs();
  Json after;
  ASSERT_TRUE(Eventually([&] {
    after = Events();
    return std::all_of(unreported.begin(), unreported.end(),
                       [&](const std::string& id) { return !Of(after, "reported", id).empty(); });
  }, 10s)) << after.dump(2);
  ASSERT_GE(after.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(after[i], events[i]) << i;
  for (int i = 0; i < kApplications; ++i) {
    EXPECT_EQ(Of(after, "added", "app-ctx-" + std::to_string(i)).size(), 1u) << "nothing was added twice";
  }
}

}  // namespace
}  // namespace plovet::e2e
