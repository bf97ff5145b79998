// `plovetctl history` against the real `plovet run` and the agent core stand-in: what the service
// did, across a graceful restart and across a kill (SIGKILL) in the middle of a step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// SQLite's own check of a database file ("ok" when whole), through a read-only connection.
std::string IntegrityOf(const std::string& path) {
  std::string result = "cannot open";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    result = "cannot check";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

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

// Killed at a random moment while a thousand applications are added, deployed and reported: both
// files are whole, the history is readable, and whatever a step that had ended did is in it (an
// application the push has deployed was added by an ended pull; one reported completed was
// deployed by an ended push). The restarted service keeps what was kept.
TEST_F(HistoryTest, AKillAtAnyMomentUnderLoadKeepsBothFilesWhole) {
  constexpr int kApplications = 1000;
  Json applications = Json::array();
  for (int i = 0; i < kApplications; ++i) applications.push_back(Application("ctx-" + std::to_string(i), "pol-a", "policy.backup", 1));
  scenario_["services"]["polm"]["applications"] = applications;
  scenario_["services"]["polm"]["policies"] = Json::array({Policy("pol-a", "policy.backup")});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto killAfter = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(random));
  SCOPED_TRACE("killed " + std::to_string(killAfter.count()) + " ms after the first pull");
  StartSim();
  StartPlovet();
  AwaitFirstPull();
  std::this_thread::sleep_for(killAfter);
  KillPlovet();

  EXPECT_EQ(IntegrityOf(Path("plovet.db")), "ok");
  EXPECT_EQ(CountRows("events"), -1) << "the history has no table in the database";
  // The file is made with the first events; a kill before them leaves none, and nothing deployed.
  const bool made = std::filesystem::exists(Path("plovet-history.db"));
  if (made) {
    EXPECT_EQ(IntegrityOf(Path("plovet-history.db")), "ok");
  }
  const Json events = made ? Events() : Json::array();
  int deployed = 0;
  for (int i = 0; i < kApplications; ++i) {
    const std::string id = "app-ctx-" + std::to_string(i);
    const int status = StatusOf(id);
    if (status == kDeployed || status == kCompleted) {
      ++deployed;
      EXPECT_EQ(Of(events, "added", id).size(), 1u) << id << " status " << status;
    }
    if (status == kCompleted) {
      EXPECT_EQ(Of(events, "deployed", id).size(), 1u) << id;
    }
  }
  std::cout << "killed after " << killAfter.count() << " ms: " << deployed << " deployed, " << events.size()
            << " events kept\n";

  StartPlovet();
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < kApplications; ++i) {
      if (StatusOf("app-ctx-" + std::to_string(i)) != kCompleted) return false;
    }
    return true;
  }, 120s)) << Logs();
  const Json after = Events();
  ASSERT_GE(after.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) ASSERT_EQ(after[i], events[i]) << i;
}

// A history that cannot be written (here its path is taken by a directory) holds no step up: the
// applications are deployed and reported as ever, the lost events are counted, and the log says so
// once, not once per batch.
TEST_F(HistoryTest, AHistoryThatCannotBeWrittenHoldsNoStepUp) {
  constexpr int kApplications = 50;
  std::filesystem::create_directory(Path("plovet-history.db"));
  Json applications = Json::array();
  for (int i = 0; i < kApplications; ++i) applications.push_back(Application("ctx-" + std::to_string(i), "pol-a", "policy.backup", 1));
  scenario_["services"]["polm"]["applications"] = applications;
  scenario_["services"]["polm"]["policies"] = Json::array({Policy("pol-a", "policy.backup")});
  StartSim();
  StartPlovet();
  const std::string location = AwaitPublishedLocation();
  ASSERT_FALSE(location.empty()) << Logs();
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < kApplications; ++i) {
      if (StatusOf("app-ctx-" + std::to_string(i)) != kCompleted) return false;
    }
    return true;
  }, 30s)) << Logs();
  std::string metrics;
  ASSERT_TRUE(Eventually([&] {
    auto reply = Exchange("", ipc::HttpRequest{"GET", location + "/api/plovet/v1/metrics", {}, ""});
    metrics = reply && reply->status == 200 ? reply->body : "";
    const std::string failed = "plovet_history_events_total{outcome=\"failed\"} ";
    const size_t at = metrics.find(failed);
    return at != std::string::npos && std::stoll(metrics.substr(at + failed.size())) >= 3 * kApplications;
  }, 10s)) << metrics;
  EXPECT_THAT(metrics, HasSubstr("plovet_history_events_total{outcome=\"written\"} 0\n"));
  EXPECT_EQ(CountLogged("History: could not write events"), 1) << Logs();
  CtlRun run = History({});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("plovetctl: reading history " + Path("plovet-history.db") + ": "));
}

}  // namespace
}  // namespace plovet::e2e
