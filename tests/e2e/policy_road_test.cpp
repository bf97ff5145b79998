// One policy's whole road through the real `plovet run` and the real orvane-sim: listed by POLM,
// stored, deployed to its component unit, reported, redeployed on a change and revoked when dropped;
// then a unit that rejects a policy and a POLM that cannot take a report for a while.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/local_client.h"
#include "testing/fakes.h"
#include "tests/e2e/child_process.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Stored status numbers.
constexpr int kToAdd = 0;
constexpr int kDeployed = 6;
constexpr int kCompleted = 8;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json Application(const std::string& context, const std::string& policy, const std::string& type, int sequence) {
  return Json{{"id", "app-" + context},
              {"context", {{"id", context}, {"type", "machine"}}},
              {"policy", {{"id", policy}, {"type", type}}},
              {"enabled", true},
              {"sequenceId", sequence}};
}

Json Policy(const std::string& id, const std::string& type) {
  return Json{{"id", id}, {"type", type}, {"enabled", true}, {"settings", {{"level", 1}}}};
}

// One row of the applications table as the service left it.
struct StoredApplication {
  Json document;
  int status = -1;
  std::string deploymentError;
};

class PolicyRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(Path("scenario.json")) << Json{
        {"registration", "cloud"},
        {"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/plovet/v1", "/run"}}}},
        {"services",
         {{"polm", {{"applications", Json::array()}, {"policies", Json::array()}}},
          {"componentUnits", {{"/api/backup/v1", Json::object()}, {"/api/firewall/v1", Json::object()}}}}}};
    std::ofstream(Path("plovet.yaml")) << "unitName: plovet\n"
                                          "address: 127.0.0.1\n"
                                          "port: 0\n"
                                          "baseUrl: /api/plovet/v1\n"
                                          "databaseFile: " + Path("plovet.db") + "\n"
                                          "log:\n  type: file\n  level: debug\n  format: json\n"
                                          "pullInterval: 1s\npushInterval: 1s\nreportInterval: 1s\n"
                                          "delayToRevoke: 1s\nunitRequestTimeout: 5s\n"
                                          "polmClient:\n  maxRetryCount: 1\n  backoffInterval: 50ms\n"
                                          "unitClient:\n  maxRetryCount: 1\n  backoffInterval: 50ms\n"
                                          "deployBackoff:\n  initialInterval: 100ms\n  ceiling: 200ms\n"
                                          "policyMapping:\n"
                                          "  policy.backup:\n    - uri: /api/backup/v1\n"
                                          "  policy.firewall:\n    - uri: /api/firewall/v1\n"
                                          "reportPolicies:\n  - policy.backup\n  - policy.firewall\n"
                                          "orvaneSocket: " + Path("orvane.sock") + "\n";

    sim_.emplace(std::vector<std::string>{ORVANE_SIM_EXECUTABLE, "--socket", Path("orvane.sock"), "--scenario",
                                          Path("scenario.json"), "--log", Path("sim.log")},
                 std::map<std::string, std::string>{}, Path("sim.out"));
    ASSERT_TRUE(sim_->started());
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("orvane.sock")); }, 10s))
        << ReadFile(Path("sim.out"));
    plovet_.emplace(std::vector<std::string>{PLOVET_EXECUTABLE, "run", "-config", Path("plovet.yaml")},
                    std::map<std::string, std::string>{{"AGENT_UNIT_LOG_DIR", dir_.path()}}, Path("plovet.out"));
    ASSERT_TRUE(plovet_->started());
    // The first pull has asked POLM: the loop runs.
    ASSERT_TRUE(Eventually([&] { return SimRequestCount("GET", "/api/policy_management/v2/applications") > 0; }, 20s))
        << Logs();
  }

  void TearDown() override {
    if (plovet_) {
      plovet_->Signal(SIGINT);
      auto status = plovet_->WaitExit(10s);
      ASSERT_TRUE(status.has_value()) << "plovet did not end after SIGINT";
      EXPECT_EQ(WEXITSTATUS(*status), 0) << ReadFile(Path("plovet.out"));
    }
    if (sim_) sim_->Signal(SIGINT);
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Whether plovet logged `msg` with these text fields.
  bool Logged(const std::string& msg, const std::map<std::string, std::string>& fields) const {
    std::istringstream lines(ReadFile(Path("plovet.log")));
    for (std::string line; std::getline(lines, line);) {
      Json record = Json::parse(line, nullptr, false);
      if (record.is_discarded() || record.value("msg", "") != msg) continue;
      bool all = true;
      for (const auto& [key, value] : fields) all = all && record.contains(key) && record[key] == value;
      if (all) return true;
    }
    return false;
  }

  std::string Logs() const { return ReadFile(Path("plovet.out")) + ReadFile(Path("plovet.log")); }

  Json ToSim(const std::string& method, const std::string& path, const std::string& body = "") const {
    ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = Path("orvane.sock"), .timeout = 5s});
    auto r = client.Do(ipc::HttpRequest{method, "http://localhost" + path, {}, body});
    EXPECT_TRUE(r && r->status / 100 == 2) << method << " " << path << ": " << (r ? r->body : r.error().message());
    if (!r || r->body.empty()) return Json();
    return Json::parse(r->body, nullptr, false);
  }

  // Replaces the applications and policies that POLM lists.
  void PolmLists(const Json& applications, const Json& policies) const {
    ToSim("POST", "/_sim/scenario",
          Json{{"services", {{"polm", {{"applications", applications}, {"policies", policies}}}}}}.dump());
  }

  int SimRequestCount(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const auto& r : ToSim("GET", "/_sim/requests")) {
      if (r.value("method", "") == method && r.value("path", "") == path) ++count;
    }
    return count;
  }

  // The deployment states a component unit has received, in order.
  std::vector<std::string> DeploymentStates(const std::string& uri) const {
    std::vector<std::string> states;
    Json units = ToSim("GET", "/_sim/services/componentUnits");
    if (!units.contains(uri)) return states;
    for (const auto& r : units[uri]["received"]) {
      if (r.value("action", "") == "deployment") states.push_back(r["body"].value("state", ""));
    }
    return states;
  }

  // The statuses POLM received for one application.
  std::vector<Json> PolmStatuses(const std::string& context, const std::string& policy) const {
    std::vector<Json> found;
    const Json polm = ToSim("GET", "/_sim/services/polm");
    for (const auto& s : polm["agentStatuses"]) {
      if (s.value("context_id", "") == context && s.value("policy_id", "") == policy) found.push_back(s);
    }
    return found;
  }

  // The stored row of an application, nothing when there is none.
  std::optional<StoredApplication> Stored(const std::string& id) const {
    return QueryOne("select json, status, deployment_error from applications where id = ?", id,
                    [](sqlite3_stmt* st) {
                      StoredApplication row;
                      auto text = [&](int i) {
                        const unsigned char* t = sqlite3_column_text(st, i);
                        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                      };
                      row.document = Json::parse(text(0), nullptr, false);
                      row.status = sqlite3_column_int(st, 1);
                      row.deploymentError = text(2);
                      return row;
                    });
  }

  bool PolicyStored(const std::string& id) const {
    return QueryOne("select id from policies where id = ?", id, [](sqlite3_stmt*) { return true; }).has_value();
  }

  int StatusOf(const std::string& id) const {
    auto row = Stored(id);
    return row ? row->status : -1;
  }

  template <class F>
  auto QueryOne(const char* sql, const std::string& key, F read) const -> std::optional<decltype(read(nullptr))> {
    std::optional<decltype(read(nullptr))> result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(Path("plovet.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) result = read(st);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
  }

  testing::TempDir dir_;
  std::optional<ChildProcess> sim_;
  std::optional<ChildProcess> plovet_;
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

  // Dropped by POLM: revoked on the unit, then forgotten with its policy.
  PolmLists(Json::array(), Json::array());
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-1").has_value(); }, 15s)) << Logs();
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("adding", "updating", "removing"));
  EXPECT_FALSE(PolicyStored("pol-1"));
  EXPECT_EQ(PolmStatuses("ctx-1", "pol-1").size(), 2u) << "a revocation is not reported";
}

TEST_F(PolicyRoadTest, RejectionIsReportedAsAnErrorAndReportsWaitForPolm) {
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
