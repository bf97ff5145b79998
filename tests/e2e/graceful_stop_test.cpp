// The graceful stop of the real `plovet run` with the logging keys of the installed configuration: a
// file log that rotates, compresses and prunes runs a thread of its own from the first record on,
// and SIGINT or SIGTERM must still reach the service's watcher, whenever it comes, and end the
// process promptly: also in the middle of the start-up exchanges with an agent core that hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

// The `log:` block of the installed example configuration, as the value of the key.
std::string InstalledLogBlock() {
  std::istringstream lines(ReadFile(PLOVET_EXAMPLE_CONFIG));
  std::string block;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (inside && !line.empty() && line[0] != ' ') break;
    if (inside) block += "\n" + line;
    if (line == "log:") inside = true;
  }
  return block;
}

class GracefulStopTest : public ServiceTest {
 protected:
  void SetUp() override {
    const std::string block = InstalledLogBlock();
    for (const char* key : {"type: file", "maxAge:", "maxBackups:", "compress: true"}) {
      ASSERT_THAT(block, ::testing::HasSubstr(key)) << "the installed configuration changed";
    }
    settings_["log"] = block;
  }

  // Stops plovet with each stop signal in turn (a fresh start for each) and expects the graceful
  // path: exit status 0 within 2 s, and its record.
  void ExpectGracefulStops(const std::function<void()>& start) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
      start();
      plovet_->Signal(signal);
      const auto sent = std::chrono::steady_clock::now();
      auto status = plovet_->WaitExit(10s);
      const auto took = std::chrono::steady_clock::now() - sent;
      plovet_.reset();
      ASSERT_TRUE(status.has_value()) << "plovet did not end after the signal";
      EXPECT_LT(took, 2s);
      EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
      EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
      EXPECT_THAT(ReadFile(Path("plovet.log")), ::testing::HasSubstr("Shutting down...")) << Logs();
      // A fresh agent core and log for the next signal.
      sim_->Signal(SIGTERM);
      ASSERT_TRUE(sim_->WaitExit(10s).has_value());
      sim_.reset();
      std::filesystem::remove(Path("orvane.sock"));
      std::filesystem::remove(Path("sim.log"));
      std::filesystem::remove(Path("plovet.log"));
    }
  }
};

TEST_F(GracefulStopTest, DuringTheStartUpExchangesWithAnAgentCoreThatNeverAnswers) {
  settings_["serviceRequestTimeout"] = "60s";
  ExpectGracefulStops([this] {
    StartSim({"--mute"});
    StartPlovet();
    // Time to connect and send the first sign-on request, which the agent core never answers.
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(plovet_->WaitExit(0s).has_value()) << "plovet ended by itself: " << Logs();
  });
}

TEST_F(GracefulStopTest, DuringTheRegistrationWait) {
  ExpectGracefulStops([this] {
    StartSim();
    StartPlovet();
    ASSERT_FALSE(AwaitPublishedLocation().empty()) << Logs();
    ASSERT_EQ(SimRequestCount("GET", "/api/policy_management/v2/applications"), 0) << "the loop runs already";
  });
}

TEST_F(GracefulStopTest, WhileTheLoopRuns) {
  ExpectGracefulStops([this] {
    StartSim();
    StartPlovet();
    AwaitFirstPull();
  });
}

}  // namespace
}  // namespace plovet::e2e
