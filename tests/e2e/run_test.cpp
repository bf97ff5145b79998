// The service end to end: the real `plovet run` against the real orvane-sim.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

bool HasRecord(const std::vector<Json>& records, const std::string& key, const std::string& value) {
  for (const auto& r : records) {
    if (r.contains(key) && r[key].is_string() && r[key] == value) return true;
  }
  return false;
}

using RunServiceTest = ServiceTest;

TEST_F(RunServiceTest, StartsWaitsForTheRegistrationRunsTheLoopAndStopsOnInterrupt) {
  scenario_["registration"] = "none";
  settings_["pullInterval"] = settings_["pushInterval"] = settings_["reportInterval"] = "1h";
  settings_["delayToRevoke"] = "1m";
  settings_["unitRequestTimeout"] = "20s";
  StartSim();
  StartPlovet();

  // The address is published about 2 s after the start, with the port the system chose.
  const std::string location = AwaitPublishedLocation();
  ASSERT_FALSE(location.empty()) << Logs();
  EXPECT_THAT(location, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*"));

  // Sign-on, status and identity, a second sign-on, then the publication.
  std::vector<std::string> sent;
  for (const auto& r : ReadJsonLines(Path("sim.log"))) sent.push_back(r.value("method", "") + " " + r.value("path", ""));
  EXPECT_THAT(sent, ::testing::IsSupersetOf({"POST /idp/clients", "POST /idp/token", "GET /api/agent/v1/status",
                                             "GET /api/agent/v1/id", "PUT /api/agent/v1/units/plovet"}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /idp/clients"), 2);

  // A fired schedule's callback goes through the agent core and is refused while unregistered.
  const std::string schedID = "5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b";
  const std::string schedTarget = "/api/plovet/v1/sched?ID=" + schedID;
  ChildProcess refused({PLOVET_EXECUTABLE, "onTime", "-schedID", schedID, "-config", Path("plovet.yaml")},
                       {{"AGENT_UNIT_LOG_DIR", dir_.path()}}, Path("ontime.out"));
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

  ToSim("POST", "/_sim/scenario", R"({"registration":"cloud"})");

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

  // Registered: the callback now reaches the schedule handler.
  ChildProcess accepted({PLOVET_EXECUTABLE, "onTime", "-schedID", schedID, "-config", Path("plovet.yaml")},
                        {{"AGENT_UNIT_LOG_DIR", dir_.path()}}, Path("ontime.out"));
  ASSERT_TRUE(accepted.WaitExit(15s).has_value());
  records = ReadJsonLines(Path("plovet.log"));
  EXPECT_TRUE(HasRecord(records, "msg", "/api/sched was raised"));
  EXPECT_TRUE(HasRecord(records, "url", schedTarget));

  auto interrupted = std::chrono::steady_clock::now();
  StopPlovet();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 6s);
  EXPECT_TRUE(HasRecord(ReadJsonLines(Path("plovet.log")), "msg", "Shutting down..."));
}

// With Retry-After honoured (as fleets set it), the agent core asking for a wait when the address
// is published is waited out, with the installed retries and pacing: the start-up goes on instead
// of failing the process.
TEST_F(RunServiceTest, AWaitAskedAtThePublicationIsWaitedOutAndTheServiceStarts) {
  settings_["polmClient"] = "\n  maxRetryCount: 5\n  backoffInterval: 1s\n  retryableCodes: [409, 522]";
  settings_["retryJitter"] = "true";
  settings_["honorRetryAfter"] = "true";
  settings_["pullInterval"] = "5m";
  const std::string publish = "/api/agent/v1/units/plovet";
  scenario_["faults"] = Json::array({{{"path", publish},
                                      {"method", "PUT"},
                                      {"status", 429},
                                      {"headers", {{"Retry-After", "3"}}},
                                      {"times", 1}}});
  StartSim();
  StartPlovet();
  AwaitFirstPull();
  std::vector<double> puts;
  for (const auto& r : ReadJsonLines(Path("sim.log"))) {
    if (r.value("method", "") == "PUT" && r.value("path", "") == publish) puts.push_back(r.value("receivedAtMs", 0.0));
  }
  ASSERT_EQ(puts.size(), 2u) << Logs();
  EXPECT_GE(puts[1] - puts[0], 3000.0) << "the asked wait came first";
  StopPlovet();
}

}  // namespace
}  // namespace plovet::e2e
