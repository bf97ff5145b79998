// The graceful stop of the real `plovet run` with the logging keys of the installed configuration: a
// file log that rotates, compresses and prunes runs a thread of its own from the first record on,
// and SIGINT must still reach the service's interrupt watcher, whenever it comes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>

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

  // Interrupts plovet and expects the graceful path: exit status 0 and its record.
  void ExpectGracefulStop() {
    plovet_->Signal(SIGINT);
    auto status = plovet_->WaitExit(10s);
    plovet_.reset();
    ASSERT_TRUE(status.has_value()) << "plovet did not end after SIGINT";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
    EXPECT_THAT(ReadFile(Path("plovet.log")), ::testing::HasSubstr("Shutting down...")) << Logs();
  }
};

TEST_F(GracefulStopTest, DuringTheRegistrationWait) {
  StartSim();
  StartPlovet();
  ASSERT_FALSE(AwaitPublishedLocation().empty()) << Logs();
  ASSERT_EQ(SimRequestCount("GET", "/api/policy_management/v2/applications"), 0) << "the loop runs already";
  ExpectGracefulStop();
}

TEST_F(GracefulStopTest, WhileTheLoopRuns) {
  StartSim();
  StartPlovet();
  AwaitFirstPull();
  ExpectGracefulStop();
}

}  // namespace
}  // namespace plovet::e2e
