// A run on demand through the real `plovet run` and the real orvane-sim: the caller's PUT /run goes
// through the agent core to the service, which deploys the policy to its unit, tells the unit to
// run it with the caller's session, and reports the outcome to POLM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kError = 7;

class RunNowServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Neither the push nor the report timer acts during the test: what happens is the run's doing.
    settings_["pullInterval"] = settings_["pushInterval"] = settings_["reportInterval"] = "1h";
    settings_["schedulePolicies"] = "\n  - policy.firewall";
    scenario_["services"]["polm"] = Json{
        {"applications", Json::array({Application("ctx-1", "pol-1", "policy.backup", 1),
                                      Application("ctx-2", "pol-1", "policy.backup", 1),
                                      Application("ctx-3", "pol-2", "policy.firewall", 1)})},
        {"policies", Json::array({Policy("pol-1", "policy.backup"), Policy("pol-2", "policy.firewall")})}};
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] = Json{
        {"tasks", {{"status", 200},
                   {"body", {{"tasks", Json::array({Json{{"task", {{"uuid", "u-1"}, {"type", "scan"}, {"queue", "q"},
                                                                   {"priority", "normal"}, {"cancellable", true}}}}})}}}}}};
    StartSim();
    StartPlovet();
    AwaitFirstPull();
    ASSERT_TRUE(Eventually([&] { return StatusOf("app-ctx-1") == kToAdd && StatusOf("app-ctx-2") == kToAdd; }, 10s))
        << Logs();
  }

  // PUT /run through the agent core, as another unit of the agent sends it.
  Result<ipc::HttpResponse> PutRun(const Json& body, const std::string& sessionName) {
    ipc::HttpRequest request{"PUT", "http://localhost/run", {}, body.dump()};
    SetHeader(request.headers, "Authorization", SimBearer());
    SetHeader(request.headers, "X-Apigw-Session-Name", sessionName);
    return Exchange(Path("orvane.sock"), request);
  }
};

TEST_F(RunNowServiceTest, AContinuousPolicyIsDeployedThenRunWithTheCallersSessionAndReported) {
  ToSim("DELETE", "/_sim/requests");
  auto answer = PutRun(Json{{"policyId", "pol-1"},
                            {"contextIds", {"ctx-1", "ctx-2"}},
                            {"tag", "tag-7"},
                            {"state", "running"},
                            {"arg", "full"}},
                       "alice");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 204) << answer->body << Logs();

  // The unit got both deployments, then one run for both contexts.
  std::vector<std::string> unitRequests;
  Json run;
  for (const auto& r : SimRequests()) {
    const std::string path = r.value("path", "");
    if (path.starts_with("/api/backup/v1/")) unitRequests.push_back(r.value("method", "") + " " + path);
    if (path == "/api/backup/v1/run") run = r;
  }
  EXPECT_THAT(unitRequests, ::testing::ElementsAre("PUT /api/backup/v1/deployment", "PUT /api/backup/v1/deployment",
                                                   "PUT /api/backup/v1/run"));
  EXPECT_THAT(DeploymentStates("/api/backup/v1"), ::testing::ElementsAre("deployed", "deployed"));
  ASSERT_TRUE(run.is_object()) << SimRequests().dump();
  EXPECT_EQ(run["headers"].value("X-Apigw-Session-Name", Json()), Json::array({"alice"}));
  EXPECT_EQ(run["headers"].value("X-Apigw-Session-Login", Json()), Json::array({""}));
  Json body = Json::parse(run.value("body", ""), nullptr, false);
  EXPECT_THAT(body.value("agentId", ""), ::testing::Not(::testing::IsEmpty())) << body.dump();
  body.erase("agentId");
  EXPECT_EQ(body, Json::parse(R"({"policy":{"id":"pol-1","type":"policy.backup","enabled":true,"settings":{"level":1}},)"
                              R"("contextIds":["ctx-1","ctx-2"],"tag":"tag-7","state":"running","arg":"full"})"));

  // Stored as deployed for good, and reported to POLM by the report that the run requested.
  for (const std::string& app : {std::string("app-ctx-1"), std::string("app-ctx-2")}) {
    auto row = Stored(app);
    ASSERT_TRUE(row.has_value()) << app;
    EXPECT_TRUE(row->everDeployed) << app;
  }
  ASSERT_TRUE(Eventually([&] { return PolmStatuses("ctx-2", "pol-1").size() == 1; }, 10s)) << Logs();
  EXPECT_EQ(PolmStatuses("ctx-1", "pol-1").at(0)["deployment"]["state"], "deployed");
  EXPECT_EQ(PolmStatuses("ctx-2", "pol-1").at(0)["deployment"]["state"], "deployed");
  EXPECT_TRUE(Eventually([&] { return StatusOf("app-ctx-1") == kCompleted && StatusOf("app-ctx-2") == kCompleted; }, 5s));
  EXPECT_TRUE(Logged("Successfully completed", {{"proc", "RunNow"}, {"param.policy_id", "pol-1"},
                                                {"param.session_name", "alice"}}))
      << Logs();
}

TEST_F(RunNowServiceTest, AUnitThatRejectsTheDeploymentFailsTheRunWithoutRunningIt) {
  ToSim("POST", "/_sim/scenario",
        R"({"services":{"componentUnits":{"/api/backup/v1":{"deployment":{"status":400,"body":"bad rule"}},)"
        R"("/api/firewall/v1":{}}}})");
  auto answer = PutRun(Json{{"policyId", "pol-1"}, {"contextIds", {"ctx-1", "ctx-2"}}, {"state", "running"}}, "");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 400);
  const std::string error = Json::parse(answer->body, nullptr, false).value("error", "");
  EXPECT_EQ(error,
            "running app app-ctx-1 failed (deploy error. Policy was rejected by unit, Response: bad rule. uri: "
            "/api/backup/v1/deployment)");
  EXPECT_EQ(SimRequestCount("PUT", "/api/backup/v1/run"), 0);
  EXPECT_EQ(SimRequestCount("PUT", "/api/backup/v1/deployment"), 1);
  EXPECT_EQ(StatusOf("app-ctx-1"), kError);
  EXPECT_THAT(Stored("app-ctx-1")->deploymentError, ::testing::HasSubstr("ErrPolicyRejected"));
  EXPECT_TRUE(Logged("RunNow Failed", {{"policy_id", "pol-1"}, {"error", error}})) << Logs();
}

TEST_F(RunNowServiceTest, ABuiltinScheduledPolicyIsStartedAndStoppedThroughTheTaskManager) {
  auto started = PutRun(Json{{"policyId", "pol-2"}, {"contextIds", {"ctx-3"}}, {"tag", "tag-7"}, {"state", "running"}},
                        "alice");
  ASSERT_TRUE(started.has_value()) << started.error().message();
  ASSERT_EQ(started->status, 204) << started->body << Logs();

  // The unit was asked for the task definitions in the caller's name and the machine's title;
  // the task manager got the definition; the task is recorded without a schedule.
  Json tasksRequest;
  for (const auto& r : SimRequests()) {
    if (r.value("path", "") == "/api/firewall/v1/tasks") tasksRequest = Json::parse(r.value("body", ""), nullptr, false);
  }
  EXPECT_EQ(tasksRequest.value("startedByUser", ""), "alice") << tasksRequest.dump();
  EXPECT_EQ(tasksRequest.value("tags", Json()), Json::array({"tag-7"}));
  EXPECT_EQ(tasksRequest["context"][0].value("name", ""), "sim-machine");
  EXPECT_EQ(SimRequestCount("PUT", "/api/firewall/v1/validator"), 1);
  EXPECT_EQ(SimRequestCount("PUT", "/api/firewall/v1/deployment"), 0);
  const Json manager = ToSim("GET", "/_sim/services/task_manager");
  ASSERT_EQ(manager["tasks"].size(), 1u) << manager.dump();
  const std::string taskID = manager["tasks"][0].value("idString", "");
  EXPECT_EQ(CountRows("tasks"), 1);
  EXPECT_TRUE(Stored("app-ctx-3")->everDeployed);

  // Asked again while the task runs: nothing new is started.
  auto again = PutRun(Json{{"policyId", "pol-2"}, {"contextIds", {"ctx-3"}}, {"state", "running"}}, "alice");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 204);
  EXPECT_EQ(ToSim("GET", "/_sim/services/task_manager")["tasks"].size(), 1u);

  // Any other state cancels the task and forgets it.
  auto stopped = PutRun(Json{{"policyId", "pol-2"}, {"contextIds", {"ctx-3"}}, {"state", "stopped"}}, "alice");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->status, 204) << stopped->body;
  EXPECT_EQ(SimRequestCount("DELETE", "/api/task_manager/v2/tasks/" + taskID), 1);
  EXPECT_EQ(ToSim("GET", "/_sim/services/task_manager")["tasks"][0].value("state", ""), "cancelled");
  EXPECT_EQ(CountRows("tasks"), 0);
}

}  // namespace
}  // namespace plovet::e2e
