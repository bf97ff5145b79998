// The exit status of the real `plovet run` as a supervisor sees it: 1 when the service cannot be
// built or stops with an error. (The graceful stop on SIGINT ends with 0: StopPlovet checks it in
// every test that stops the service.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that stays taken while the object lives.
class TakenPort {
 public:
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~TakenPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct FailedStart {
  const char* name;
  // Changes the settings; the stand-in runs unless `withSim` is false.
  void (*change)(std::map<std::string, std::string>& settings, int takenPort);
  bool withSim;
  const char* logged;
};

class RunExitTest : public ServiceTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(RunExitTest, AServiceThatCannotRunExitsWithStatusOne) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  GetParam().change(settings_, taken.port());
  if (GetParam().withSim) StartSim();
  StartPlovet();
  auto status = plovet_->WaitExit(30s);
  plovet_.reset();
  ASSERT_TRUE(status.has_value()) << "plovet still runs\n" << Logs();
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 1) << Logs();
  // The record of the failure is written as before.
  EXPECT_TRUE(Logged(GetParam().logged)) << Logs();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RunExitTest,
    ::testing::Values(
        FailedStart{"DatabaseCannotBeOpened",
                    [](auto& s, int) { s["databaseFile"] = "/nonexistent-dir/plovet.db"; }, true,
                    "Error while creating a server"},
        FailedStart{"AgentCoreSocketAbsent",
                    [](auto& s, int) { s["orvaneSocket"] = "/nonexistent-dir/orvane.sock"; },
                    false, "Error while creating a server"},
        FailedStart{"ConfigurationCheckFails", [](auto& s, int) { s["pullInterval"] = "0s"; },
                    false, "Error while creating a server"},
        FailedStart{"PortTaken", [](auto& s, int port) { s["port"] = std::to_string(port); },
                    true, "Error while running server"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plovet::e2e
