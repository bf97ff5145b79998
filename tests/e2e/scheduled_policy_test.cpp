// A scheduled policy through the real `plovet run`, the real orvane-sim and the schedule tool
// stand-in: the push registers the policy's schedule with the tool, the tool's firing starts
// `plovet onTime`, which reaches the service through the agent core, and the service starts the
// policy's task in the task manager; when POLM drops the application, its schedule and its task
// are cancelled.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kDaily[] = R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":3,"minute":15}]}}})";

class ScheduledPolicyTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The configured tool is a wrapper that gives the stand-in a store of this test's own.
    std::ofstream(tool_) << "#!/bin/sh\nexec '" << KALVET_SIM_EXECUTABLE << "' --store '" << Path("kalvet.json")
                         << "' \"$@\"\n";
    ASSERT_EQ(::chmod(tool_.c_str(), 0755), 0);
    settings_["kalvetPath"] = tool_;
    settings_["schedulePolicies"] = "\n  - policy.firewall";
    scenario_["services"]["polm"] = Json{{"applications", Json::array({Application("ctx-1", "pol-2", "policy.firewall", 1)})},
                                         {"policies", Json::array({Policy("pol-2", "policy.firewall")})}};
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] = Json{
        {"schedules", {{"status", 200}, {"body", {{"schedules", Json::array({Json::parse(kDaily)})}}}}},
        {"tasks", {{"status", 200},
                   {"body", {{"tasks", Json::array({Json{{"task", {{"uuid", "u-1"}, {"type", "scan"}, {"queue", "q"},
                                                                   {"priority", "normal"}, {"cancellable", true}}}}})}}}}}};
    StartSim();
    StartPlovet();
  }

  // Runs the tool with `args` and returns what it printed ("" when it did not end in time).
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = Path("tool.out");
    std::remove(out.c_str());
    ChildProcess tool(argv, {{"AGENT_UNIT_LOG_DIR", dir_.path()}}, out);
    auto status = tool.WaitExit(30s);
    if (!status) return "";
    return ReadFile(out);
  }
  // The ids of the tasks the tool holds, from its report.
  std::vector<std::string> ToolTasks() {
    std::vector<std::string> ids;
    std::istringstream lines(Tool({"get", "report"}));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line == "No tasks") continue;
      ids.push_back(line.substr(0, line.find(' ')));
    }
    return ids;
  }
  Json TaskManager() { return ToSim("GET", "/_sim/services/task_manager"); }

  const std::string tool_ = Path("kalvet");
};

TEST_F(ScheduledPolicyTest, AFiredScheduleStartsTheTaskAndADroppedApplicationCancelsBoth) {
  // Deployed by registering its schedule with the tool; the unit validated it and got no deployment.
  ASSERT_TRUE(Eventually([&] { return CountRows("schedules") == 1 && StatusOf("app-ctx-1") == kCompleted; }, 30s))
      << Logs();
  EXPECT_EQ(SimRequestCount("PUT", "/api/firewall/v1/validator"), 1);
  EXPECT_EQ(SimRequestCount("PUT", "/api/firewall/v1/schedules"), 1);
  EXPECT_EQ(SimRequestCount("PUT", "/api/firewall/v1/deployment"), 0);
  const std::vector<std::string> scheduled = ToolTasks();
  ASSERT_EQ(scheduled.size(), 1u);
  const std::string id = scheduled[0];
  EXPECT_THAT(Tool({"task", "guid", id, "get", "task"}), ::testing::HasSubstr("onTime -schedID " + id));
  const std::size_t reportsBefore = PolmStatuses("ctx-1", "pol-2").size();

  // The tool fires: `plovet onTime` calls the service back, which starts the task and records it.
  EXPECT_THAT(Tool({"task", "guid", id, "fire"}), ::testing::HasSubstr("Fired task " + id)) << Logs();
  EXPECT_TRUE(Logged("sched: Policy passed to LTM for execution", {{"app_id", "app-ctx-1"}})) << Logs();
  const Json manager = TaskManager();
  ASSERT_EQ(manager["tasks"].size(), 1u) << manager.dump();
  const std::string taskID = manager["tasks"][0].value("idString", "");
  EXPECT_EQ(CountRows("tasks"), 1);
  Json tasksRequest;
  for (const auto& r : SimRequests()) {
    if (r.value("path", "") == "/api/firewall/v1/tasks") tasksRequest = Json::parse(r.value("body", ""), nullptr, false);
  }
  EXPECT_EQ(tasksRequest.value("startedByUser", ""), "BY_SCHEDULE") << tasksRequest.dump();
  EXPECT_EQ(tasksRequest["context"][0].value("name", ""), "sim-machine");
  // The firing asked for a report of the application.
  EXPECT_TRUE(Eventually([&] { return PolmStatuses("ctx-1", "pol-2").size() > reportsBefore; }, 10s)) << Logs();

  // POLM drops the application: the schedule leaves the tool, the task is cancelled, and every
  // row is gone.
  PolmLists(Json::array(), Json::array());
  ASSERT_TRUE(Eventually([&] { return !Stored("app-ctx-1").has_value(); }, 30s)) << Logs();
  EXPECT_TRUE(ToolTasks().empty());
  EXPECT_EQ(SimRequestCount("DELETE", "/api/task_manager/v2/tasks/" + taskID), 1);
  EXPECT_EQ(TaskManager()["tasks"][0].value("state", ""), "cancelled");
  EXPECT_EQ(CountRows("schedules"), 0);
  EXPECT_EQ(CountRows("tasks"), 0);
}

}  // namespace
}  // namespace plovet::e2e
