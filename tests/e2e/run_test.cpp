// The service end to end: the real `plovet run` against the real orvane-sim.
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/local_client.h"
#include "testing/fakes.h"
#include "tests/e2e/child_process.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a JSON-lines file that parse.
std::vector<Json> ReadJsonLines(const std::string& path) {
  std::vector<Json> records;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(std::move(record));
  }
  return records;
}

bool HasRecord(const std::vector<Json>& records, const std::string& key, const std::string& value) {
  for (const auto& r : records) {
    if (r.contains(key) && r[key].is_string() && r[key] == value) return true;
  }
  return false;
}

class RunServiceTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir.File(name); }

  void WriteFile(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  Result<ipc::HttpResponse> ToSim(const std::string& method, const std::string& path, const std::string& body = "") {
    ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = Path("orvane.sock"), .timeout = 5s});
    return client.Do(ipc::HttpRequest{method, "http://localhost" + path, {}, body});
  }

  int ToService(const std::string& method, const std::string& path, const std::string& body = "{}") {
    ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = "", .timeout = 5s});
    auto r = client.Do(ipc::HttpRequest{method, location + path, {}, body});
    return r ? r->status : -1;
  }

  testing::TempDir dir;
  std::string location;  // where the service published that it listens
};

TEST_F(RunServiceTest, StartsWaitsForTheRegistrationRunsTheLoopAndStopsOnInterrupt) {
  WriteFile("scenario.json",
            R"({"registration":"none","localApi":{"unit":"plovet","prefixes":["/api/plovet/v1","/run"]}})");
  WriteFile("plovet.yaml", "unitName: plovet\n"
                           "address: 127.0.0.1\n"
                           "port: 0\n"
                           "baseUrl: /api/plovet/v1\n"
                           "databaseFile: " + Path("plovet.db") + "\n"
                           "log:\n  type: file\n  level: debug\n  format: json\n"
                           "pullInterval: 1h\npushInterval: 1h\nreportInterval: 1h\ndelayToRevoke: 1m\n"
                           "unitRequestTimeout: 20s\n"
                           "polmClient:\n  maxRetryCount: 1\n  backoffInterval: 100ms\n"
                           "unitClient:\n  maxRetryCount: 1\n  backoffInterval: 100ms\n"
                           "orvaneSocket: " + Path("orvane.sock") + "\n");

  ChildProcess sim({ORVANE_SIM_EXECUTABLE, "--socket", Path("orvane.sock"), "--scenario", Path("scenario.json"),
                    "--log", Path("sim.log")},
                   {}, Path("sim.out"));
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("orvane.sock")); }, 10s)) << ReadFile(Path("sim.out"));

  ChildProcess plovet({PLOVET_EXECUTABLE, "run", "-config", Path("plovet.yaml")}, {{"AGENT_UNIT_LOG_DIR", dir.path()}},
                      Path("plovet.out"));
  ASSERT_TRUE(plovet.started());

  // The address is published about 2 s after the start, with the port the system chose.
  ASSERT_TRUE(Eventually(
      [&] {
        auto r = ToSim("GET", "/_sim/units/plovet");
        if (!r || r->status != 200) return false;
        location = Json::parse(r->body, nullptr, false).value("location", "");
        return !location.empty();
      },
      15s))
      << ReadFile(Path("plovet.out")) << ReadFile(Path("plovet.log"));
  EXPECT_THAT(location, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*"));

  // Sign-on, status and identity, a second sign-on, then the publication.
  std::vector<std::string> sent;
  for (const auto& r : ReadJsonLines(Path("sim.log"))) sent.push_back(r.value("method", "") + " " + r.value("path", ""));
  EXPECT_THAT(sent, ::testing::IsSupersetOf({"POST /idp/clients", "POST /idp/token", "GET /api/agent/v1/status",
                                             "GET /api/agent/v1/id", "PUT /api/agent/v1/units/plovet"}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /idp/clients"), 2);

  // Unregistered: only the health check answers.
  EXPECT_EQ(ToService("GET", "/api/plovet/v1/healthz"), 200);
  EXPECT_EQ(ToService("PUT", "/run"), 503);
  EXPECT_EQ(ToService("PUT", "/api/plovet/v1/applications/sync"), 503);

  // A fired schedule's callback goes through the agent core and is refused while unregistered.
  const std::string schedID = "5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b";
  const std::string schedTarget = "/api/plovet/v1/sched?ID=" + schedID;
  ChildProcess refused({PLOVET_EXECUTABLE, "onTime", "-schedID", schedID, "-config", Path("plovet.yaml")},
                       {{"AGENT_UNIT_LOG_DIR", dir.path()}}, Path("ontime.out"));
  auto refusedStatus = refused.WaitExit(15s);
  ASSERT_TRUE(refusedStatus.has_value());
  EXPECT_EQ(WEXITSTATUS(*refusedStatus), 1) << ReadFile(Path("ontime.out"));
  bool forwarded = false;
  for (const auto& r : ReadJsonLines(Path("sim.log"))) {
    if (r.value("method", "") == "PUT" && r.value("target", "") == schedTarget &&
        Json::parse(r.value("body", ""), nullptr, false) == Json{{"id", schedID}} &&
        r["headers"].value("User-Agent", Json::array()) == Json::array({"sync-sched-client"})) {
      forwarded = true;
    }
  }
  EXPECT_TRUE(forwarded) << ReadFile(Path("sim.log"));
  bool logged = false;
  for (const auto& r : ReadJsonLines(Path("plovet.log"))) {
    if (r.value("msg", "") == "Error response from orvane while calling plovet sched" &&
        r.value("response code", 0) == 503 && r.value("uri", "") == schedTarget) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << ReadFile(Path("plovet.log"));

  auto registered = ToSim("POST", "/_sim/scenario", R"({"registration":"cloud"})");
  ASSERT_TRUE(registered && registered->status == 200);

  // The next registration poll (every 10 s) finds it and the manager's loop starts with a pull.
  ASSERT_TRUE(Eventually([&] { return HasRecord(ReadJsonLines(Path("plovet.log")), "msg", "Starting pull by POLM call"); },
                         20s))
      << ReadFile(Path("plovet.log"));
  // The pull asks POLM for this machine's applications.
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& r : ReadJsonLines(Path("sim.log"))) {
          if (r.value("method", "") == "GET" && r.value("path", "") == "/api/policy_management/v2/applications") return true;
        }
        return false;
      },
      10s));
  auto records = ReadJsonLines(Path("plovet.log"));
  EXPECT_TRUE(HasRecord(records, "msg", "Waiting for orvane to registration..."));
  EXPECT_TRUE(HasRecord(records, "msg", "orvane is registered on cloud"));
  EXPECT_TRUE(HasRecord(records, "Version", "1.17.0.242"));
  EXPECT_EQ(ToService("PUT", "/run", R"({"policyId":"00000000-0000-0000-0000-000000000000"})"), 204);
  EXPECT_EQ(ToService("PUT", "/api/plovet/v1/applications/sync"), 204);

  // Registered: the callback now reaches the schedule handler.
  ChildProcess accepted({PLOVET_EXECUTABLE, "onTime", "-schedID", schedID, "-config", Path("plovet.yaml")},
                        {{"AGENT_UNIT_LOG_DIR", dir.path()}}, Path("ontime.out"));
  ASSERT_TRUE(accepted.WaitExit(15s).has_value());
  records = ReadJsonLines(Path("plovet.log"));
  EXPECT_TRUE(HasRecord(records, "msg", "/api/sched was raised"));
  EXPECT_TRUE(HasRecord(records, "url", schedTarget));

  auto interrupted = std::chrono::steady_clock::now();
  plovet.Signal(SIGINT);
  auto status = plovet.WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "plovet did not end after SIGINT";
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 6s);
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << ReadFile(Path("plovet.out"));
  EXPECT_TRUE(HasRecord(ReadJsonLines(Path("plovet.log")), "msg", "Shutting down..."));

  sim.Signal(SIGINT);
  auto simStatus = sim.WaitExit(10s);
  ASSERT_TRUE(simStatus.has_value());
  EXPECT_EQ(WEXITSTATUS(*simStatus), 0);
}

}  // namespace
}  // namespace plovet::e2e
