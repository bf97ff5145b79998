// onTime against the in-process agent core stand-in, which forwards the callback to a stand-in of
// the running service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/app.h"
#include "net/server.h"
#include "sim/orvane_sim.h"
#include "testing/fakes.h"

namespace plovet::app {
namespace {

using ::testing::HasSubstr;

// Sets up the whole callback path: RunMain connects to the simulator's socket, and the simulator
// forwards the request to service_ over loopback TCP, where it is recorded.
class OnTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port. The scenario below needs the chosen number, so
    // listening comes first. These calls return an Error, which tests false on success.
    ASSERT_FALSE(service_.ListenTcp("127.0.0.1", 0));
    ASSERT_FALSE(service_.Start());
    sim::SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    auto scenario = sim::ParseJson(
        R"({"localApi":{"unit":"plovet","prefixes":["/api/plovet/v1"]},"units":{"plovet":{"location":"http://127.0.0.1:)" +
        std::to_string(service_.port()) + R"("}}})");
    ASSERT_TRUE(scenario.has_value());
    options.scenario = *scenario;
    auto started = sim::OrvaneSim::Start(options);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    sim_ = std::move(*started);
    std::ofstream(dir_.File("plovet.yaml")) << "unitName: plovet\nbaseUrl: /api/plovet/v1\n"
                                               "log:\n  type: file\n  format: json\n"
                                               "orvaneSocket: " << dir_.File("orvane.sock") << "\n";
  }

  // Only the log directory is set in the environment, so the log ends up as plovet.log in the
  // temporary directory.
  int OnTime(const std::string& schedID) {
    std::ostringstream out, err;
    AppContext context{[this](std::string_view name) {
                         return name == "AGENT_UNIT_LOG_DIR" ? dir_.path().string() : std::string();
                       },
                       out, err, {}, nullptr};
    return RunMain({"plovet", "onTime", "-schedID", schedID, "-config", dir_.File("plovet.yaml")}, context);
  }

  std::string Log() const {
    std::ifstream in(dir_.File("plovet.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Member order matters, as destruction runs in reverse: sim_ goes before the service it forwards
  // to, and service_ goes before the mutex, list and answer its handler uses.
  testing::TempDir dir_;
  std::atomic<int> answer_{204};
  std::mutex mu_;
  std::vector<net::Request> received_;
  net::Server service_{[this](const net::Request& r) {
    std::lock_guard lock(mu_);
    received_.push_back(r);
    net::Response response;
    response.status = answer_.load();
    // A 204 reply carries no body in HTTP; for other statuses the text lets a test find it in the
    // log.
    response.body = response.status == 204 ? "" : "no such schedule";
    return response;
  }};
  std::unique_ptr<sim::OrvaneSim> sim_;
};

TEST_F(OnTimeTest, CallsTheServiceBackThroughTheAgentCore) {
  const std::string id = "5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b";
  EXPECT_EQ(OnTime(id), 0);
  {
    // The lock ends with this block. Held across the second OnTime call, it would block the
    // service's handler and so the command waiting for its answer.
    std::lock_guard lock(mu_);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].method, "PUT");
    EXPECT_EQ(received_[0].target, "/api/plovet/v1/sched?ID=" + id);
    EXPECT_EQ(received_[0].body, R"({"id":")" + id + R"("})");
  }
  // The client name given by the command appears as the User-Agent of its sign-on request, which
  // tells it from other traffic.
  bool signedOnAsSchedClient = false;
  for (const auto& r : sim_->Requests()) {
    if (r.path == "/idp/clients" && GetHeader(r.headers, "User-Agent") == "sync-sched-client") signedOnAsSchedClient = true;
  }
  EXPECT_TRUE(signedOnAsSchedClient);

  // Changes the reply of the running service, to show that its status and body travel back through
  // the simulator into the log and exit status.
  answer_ = 404;
  EXPECT_EQ(OnTime(id), 1);
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"Error response from orvane while calling plovet sched","uri":"/api/plovet/v1/sched?ID=)" +
                               id + R"(","response code":404,"body":"no such schedule")"));
}

// The id is valid, so the failure must come from creating the client and not from the id check.
TEST_F(OnTimeTest, FailsWhenTheAgentCoreIsDown) {
  sim_->Stop();
  EXPECT_EQ(OnTime("5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b"), 1);
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"onTime failed because orvane is down")"));
}

}  // namespace
}  // namespace plovet::app
