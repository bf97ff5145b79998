/*
 * Checks SystemdNotifier from outside: a bound unix datagram socket plays the service manager, and
 * tables of values cover how the environment is read. A NoticeInbox has to be bound before the
 * notifier sends, because Send drops a notice that has no receiver. The tests fill in
 * NotifyEnvironment themselves, so the variables of the process that runs them have no influence.
 */
#include "server/systemd_notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace plovet::server {
namespace {

// A datagram socket bound where the notices go; reads what arrived without waiting.
class NoticeInbox {
 public:
  explicit NoticeInbox(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length has to agree with the notifier's, since an abstract name is matched by its exact
    // bytes: "@ab" adds 3 to the offset, "/ab" adds 4 with its NUL.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NoticeInbox() { close(fd_); }
  bool bound() const { return bound_; }
  std::string Next() {
    char buffer[256];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    // The length comes from recv, as a datagram carries no terminating NUL; a failed read, such as
    // one on an empty queue, gives an empty string.
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SystemdNotifierTest, SendsEachNoticeToAPathOrAnAbstractName) {
  std::string dir = testing::TempDir() + "notify-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string abstract = "@plovet-notify-test-" + std::to_string(getpid());
  for (const std::string& name : {dir + "/notify.sock", abstract}) {
    SCOPED_TRACE(name);
    NoticeInbox inbox(name);
    ASSERT_TRUE(inbox.bound());
    SystemdNotifier notifier(NotifyEnvironment{.notify_socket = name.c_str()});
    ASSERT_TRUE(notifier.HasSocket());
    notifier.Ready();
    notifier.Alive();
    notifier.Stopping();
    EXPECT_EQ(inbox.Next(), "READY=1");
    EXPECT_EQ(inbox.Next(), "WATCHDOG=1");
    EXPECT_EQ(inbox.Next(), "STOPPING=1");
    EXPECT_EQ(inbox.Next(), "");
  }
  std::filesystem::remove_all(dir);
}

TEST(SystemdNotifierTest, WithoutAUsableSocketNothingIsSent) {
  const std::string too_long = "/" + std::string(200, 'x');
  // The cast lets the list have one element type. "" and "@" are shorter than two bytes, the next
  // two begin with neither '/' nor '@', and the last is 201 bytes, more than sun_path holds.
  for (const char* name : {static_cast<const char*>(nullptr), "", "@", "relative/path", "vsock:2:1234", too_long.c_str()}) {
    SystemdNotifier notifier(NotifyEnvironment{.notify_socket = name});
    EXPECT_FALSE(notifier.HasSocket()) << (name == nullptr ? "(unset)" : name);
    notifier.Ready();  // must be harmless
  }
}

// 20000000 microseconds are 20 s, so the period is 10 s. The whole text must parse: "12s" stops at
// the 's', and an unsigned number takes no minus sign.
TEST(SystemdNotifierTest, WatchdogPeriodIsHalfTheIntervalWhenThisProcessIsWatched) {
  const std::string self = std::to_string(getpid());
  const std::string other = std::to_string(getpid() + 1);
  struct Case {
    const char* usec;
    const char* pid;
    Duration period;
  } cases[] = {
      {"20000000", nullptr, std::chrono::seconds(10)},
      {"20000000", self.c_str(), std::chrono::seconds(10)},
      {"20000000", other.c_str(), Duration(0)},
      {"20000000", "x", Duration(0)},
      {nullptr, nullptr, Duration(0)},
      {"0", nullptr, Duration(0)},
      {"-5", nullptr, Duration(0)},
      {"12s", nullptr, Duration(0)},
      {"", nullptr, Duration(0)},
  };
  for (const Case& c : cases) {
    SystemdNotifier notifier(NotifyEnvironment{.watchdog_usec = c.usec, .watchdog_pid = c.pid});
    EXPECT_EQ(notifier.WatchdogPeriod(), c.period) << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
  }
}

}  // namespace
}  // namespace plovet::server
