// The metrics of the real `plovet run`: the page is valid Prometheus text, its counts agree with the
// database and with what the agent core stand-in received, and the textfile holds the same page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBase = "/api/plovet/v1";

// The samples of a page by name with labels ("name{a=\"b\"}"), as written.
std::map<std::string, double> Samples(const std::string& page) {
  std::map<std::string, double> samples;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The sum of the samples whose name and labels match `pattern`.
double Sum(const std::map<std::string, double>& samples, const std::string& pattern) {
  const std::regex re(pattern);
  double sum = 0;
  for (const auto& [key, value] : samples) {
    if (std::regex_match(key, re)) sum += value;
  }
  return sum;
}

// Where promtool is: PROMTOOL, else the PATH; empty when absent.
std::string Promtool() {
  if (const char* given = std::getenv("PROMTOOL"); given != nullptr && *given != '\0') return given;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/promtool";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class MetricsTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Nothing runs by timer after the first pull but pushes, which send nothing once all settled.
    settings_["pullInterval"] = settings_["reportInterval"] = "1h";
    settings_["pushInterval"] = "200ms";
    settings_["metricsTextfile"] = Path("textfile/plovet.prom");
    std::filesystem::create_directories(Path("textfile"));
    scenario_["services"]["componentUnits"]["/api/firewall/v1"] =
        Json{{"deployment", {{"status", 400}, {"body", {{"domain", "FW"}, {"code", "BAD"}, {"message", "no"}}}}}};
    scenario_["services"]["polm"]["applications"] = Json::array({Application("ctx-a", "pol-a", "policy.backup", 1),
                                                                 Application("ctx-b", "pol-b", "policy.backup", 1),
                                                                 Application("ctx-f", "pol-f", "policy.firewall", 1)});
    scenario_["services"]["polm"]["policies"] = Json::array(
        {Policy("pol-a", "policy.backup"), Policy("pol-b", "policy.backup"), Policy("pol-f", "policy.firewall")});
    StartSim();
    StartPlovet();
    location_ = AwaitPublishedLocation();
    ASSERT_FALSE(location_.empty()) << Logs();
  }

  std::string Page() const {
    auto answer = Exchange("", ipc::HttpRequest{"GET", location_ + kBase + "/metrics", {}, ""});
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    if (!answer) return "";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(GetHeader(answer->headers, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return answer->body;
  }

  // Requests the stand-in received whose path starts with `prefix`.
  int SimRequestsUnder(const std::string& prefix) const {
    int count = 0;
    for (const auto& r : SimRequests()) count += r.value("path", "").starts_with(prefix) ? 1 : 0;
    return count;
  }

  std::string location_;
};

TEST_F(MetricsTest, CountsAgreeWithTheDatabaseAndTheAgentCore) {
  // Settled: both backups deployed and reported, the firewall rejected and reported.
  ASSERT_TRUE(Eventually(
      [&] {
        return StatusOf("app-ctx-a") == kCompleted && StatusOf("app-ctx-b") == kCompleted &&
               StatusOf("app-ctx-f") == 12 && !PolmStatuses("ctx-f", "pol-f").empty();
      },
      20s))
      << Logs();
  // A push after the report, so that the counts were refreshed after the last change.
  const auto samples = Samples(Page());
  ASSERT_TRUE(Eventually(
      [&] {
        return Samples(Page())["plovet_step_runs_total{step=\"push\"}"] >
               samples.at("plovet_step_runs_total{step=\"push\"}");
      },
      5s));
  const auto settled = Samples(Page());

  EXPECT_EQ(settled.at("plovet_registered"), 1);
  EXPECT_EQ(settled.at("plovet_applications{status=\"completed\"}"), 2);
  EXPECT_EQ(settled.at("plovet_applications{status=\"completed_with_error\"}"), 1);
  EXPECT_EQ(Sum(settled, R"(plovet_applications\{.*)"), CountRows("applications"));
  EXPECT_EQ(settled.at("plovet_applications{status=\"to_add\"}"), 0);  // zeros are shown

  EXPECT_EQ(settled.at("plovet_deployments_total{outcome=\"deployed\"}"), 2);
  EXPECT_EQ(settled.at("plovet_deployments_total{outcome=\"rejected\"}"), 1);
  EXPECT_GE(settled.at("plovet_step_runs_total{step=\"pull\"}"), 1);
  EXPECT_EQ(settled.at("plovet_step_failures_total{step=\"pull\"}"), 0);
  EXPECT_GE(settled.at("plovet_step_runs_total{step=\"report\"}"), 1);
  EXPECT_EQ(settled.at("plovet_step_runs_total{step=\"push\"}"),
            settled.at("plovet_step_duration_seconds_count{step=\"push\"}"));

  // Every attempt to the policy manager and to the units reached the stand-in, and nothing else did.
  EXPECT_EQ(Sum(settled, R"(plovet_upstream_requests_total\{service="policy_manager",.*)"),
            SimRequestsUnder("/api/policy_management/"));
  EXPECT_EQ(Sum(settled, R"(plovet_upstream_requests_total\{service="units",.*)"),
            SimRequestsUnder("/api/backup/v1") + SimRequestsUnder("/api/firewall/v1"));
  EXPECT_EQ(settled.at("plovet_upstream_requests_total{service=\"units\",code=\"400\"}"), 1);
  EXPECT_EQ(settled.at("plovet_upstream_request_duration_seconds_count{service=\"units\"}"),
            Sum(settled, R"(plovet_upstream_requests_total\{service="units",.*)"));

  // The textfile holds a whole page of the service's own families, without the process families
  // that node_exporter serves for itself; no temporary file stays behind.
  const std::string textfile = ReadFile(Path("textfile/plovet.prom"));
  EXPECT_THAT(textfile, HasSubstr("# TYPE plovet_step_runs_total counter\n"));
  EXPECT_THAT(textfile, HasSubstr("plovet_applications{status=\"completed_with_error\"} 1\n"));
  EXPECT_THAT(textfile, Not(HasSubstr("process_")));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path("textfile"))) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "plovet.prom");
  }
  EXPECT_EQ(files, 1);

  // The answers of the local API are counted too, the metrics route's own included.
  EXPECT_GE(settled.at("plovet_local_api_requests_total{route=\"/metrics\",code=\"200\"}"), 2);
  EXPECT_GT(settled.at("process_resident_memory_bytes"), 0);
  EXPECT_GT(settled.at("process_open_fds"), 0);

  // A graceful stop takes the file away: a stopped service's page would pass for a running one.
  StopPlovet();
  EXPECT_FALSE(std::filesystem::exists(Path("textfile/plovet.prom")));
  EXPECT_TRUE(std::filesystem::is_empty(Path("textfile")));
}

TEST_F(MetricsTest, PageAndTextfilePassPromtool) {
  const std::string promtool = Promtool();
  if (promtool.empty()) {
    // The test command installs it and asks for it.
    ASSERT_EQ(std::getenv("PLOVET_REQUIRE_PROMTOOL"), nullptr) << "promtool is required but not found";
    GTEST_SKIP() << "promtool not installed";
  }
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("textfile/plovet.prom")); }, 20s)) << Logs();
  std::ofstream(Path("page.prom")) << Page();
  for (const std::string& file : {Path("page.prom"), Path("textfile/plovet.prom")}) {
    const std::string command = promtool + " check metrics < '" + file + "' > '" + Path("promtool.out") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << file << "\n" << ReadFile(Path("promtool.out"));
  }
}

}  // namespace
}  // namespace plovet::e2e
