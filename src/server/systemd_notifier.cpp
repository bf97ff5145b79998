#include "server/systemd_notifier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace plovet::server {

namespace {

// A whole decimal number, nothing before or after it.
template <typename T>
bool ParseNumber(const char* text, T& value) {
  if (text == nullptr) return false;
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

NotifyEnvironment NotifyEnvironment::FromProcess() {
  return {std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID")};
}

SystemdNotifier::SystemdNotifier(const NotifyEnvironment& env) {
  if (env.notify_socket != nullptr) {
    std::string_view name(env.notify_socket);
    // '/' is a path, '@' an abstract name (its first byte becomes NUL); other kinds are not spoken.
    if (name.size() >= 2 && name.size() < sizeof(address_.sun_path) && (name[0] == '/' || name[0] == '@')) {
      address_.sun_family = AF_UNIX;
      std::memcpy(address_.sun_path, name.data(), name.size());
      if (name[0] == '@') address_.sun_path[0] = '\0';
      // A path carries its terminating NUL; an abstract name is exactly its bytes.
      address_length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
    }
  }
  uint64_t usec = 0;
  if (!ParseNumber(env.watchdog_usec, usec) || usec == 0) return;
  if (env.watchdog_pid != nullptr) {
    pid_t pid = 0;
    if (!ParseNumber(env.watchdog_pid, pid) || pid != getpid()) return;
  }
  period_ = std::chrono::microseconds(usec / 2);
}

void SystemdNotifier::Send(std::string_view notice) const {
  if (address_length_ == 0) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sendto(fd, notice.data(), notice.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
               address_length_);
  close(fd);
}

}  // namespace plovet::server
