// The real `plovet run` under a supervisor that speaks systemd's notification protocol: the test
// binds the datagram socket that NOTIFY_SOCKET names and reads what plovet sends.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

// A unix datagram socket bound at a path, read by a thread of its own as a supervisor reads it (a
// full socket would block the sender).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof(addr.sun_path)) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (bound_) reader_ = std::thread([this] { Read(); });
  }
  ~NotifySocket() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // Every message received so far, in order.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  int Count(const std::string& message) const {
    const auto all = Messages();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
  }

 private:
  void Read() {
    char buf[4096];
    while (!done_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n < 0) continue;
      std::lock_guard lock(mu_);
      messages_.emplace_back(buf, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  std::thread reader_;
};

using NotifyTest = ServiceTest;

TEST_F(NotifyTest, ReadyOncePublishedKeepAlivesWhileRunningAndStoppingOnInterrupt) {
  NotifySocket supervisor(Path("notify.sock"));
  ASSERT_TRUE(supervisor.bound());
  env_["NOTIFY_SOCKET"] = Path("notify.sock");
  env_["WATCHDOG_USEC"] = "1000000";  // keep-alives every half second
  StartSim();
  StartPlovet();

  ASSERT_TRUE(Eventually([&] { return supervisor.Count("READY=1") == 1; }, 15s)) << Logs();
  EXPECT_FALSE(AwaitPublishedLocation().empty()) << "ready only once the address is published";
  EXPECT_EQ(supervisor.Messages().front(), "READY=1") << "no keep-alive before the service is up";
  // The registration wait, then the manager's loop, keep feeding the watchdog.
  AwaitFirstPull();
  const int fed = supervisor.Count("WATCHDOG=1");
  EXPECT_GE(fed, 1);
  EXPECT_TRUE(Eventually([&] { return supervisor.Count("WATCHDOG=1") >= fed + 3; }, 10s)) << Logs();
  EXPECT_EQ(supervisor.Count("STOPPING=1"), 0);

  StopPlovet();
  EXPECT_EQ(supervisor.Count("STOPPING=1"), 1);
  EXPECT_EQ(supervisor.Messages().back(), "STOPPING=1");
  EXPECT_EQ(supervisor.Count("READY=1"), 1);
}

}  // namespace
}  // namespace plovet::e2e
