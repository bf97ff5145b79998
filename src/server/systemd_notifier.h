#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "loop/service_notifier.h"

namespace plovet::server {

// What the service manager put in the environment for its notices.
struct NotifyEnvironment {
  const char* notify_socket = nullptr;  // NOTIFY_SOCKET
  const char* watchdog_usec = nullptr;  // WATCHDOG_USEC
  const char* watchdog_pid = nullptr;   // WATCHDOG_PID
  static NotifyEnvironment FromProcess();
};

// SystemdNotifier sends the readiness, stopping and watchdog notices of a Type=notify service: one
// datagram ("READY=1", ...) to the unix socket that NOTIFY_SOCKET names (a path, or an abstract
// name written with a leading '@'), and nothing when it is unset or names something else. The
// watchdog period is half of WATCHDOG_USEC when the service manager watches this process
// (WATCHDOG_PID, when set, must name it), else zero. The environment is read once, never changed.
// A notice that cannot be sent is dropped: the service manager notices a missing one itself.
// Safe from any thread.
class SystemdNotifier final : public loop::ServiceNotifier {
 public:
  explicit SystemdNotifier(const NotifyEnvironment& env = NotifyEnvironment::FromProcess());

  void Ready() override { Send("READY=1"); }
  void Stopping() override { Send("STOPPING=1"); }
  void Alive() override { Send("WATCHDOG=1"); }
  Duration WatchdogPeriod() const override { return period_; }

  // Whether NOTIFY_SOCKET named a socket the notices go to.
  bool HasSocket() const { return address_length_ > 0; }

 private:
  void Send(std::string_view notice) const;

  sockaddr_un address_{};
  socklen_t address_length_ = 0;
  Duration period_{0};
};

}  // namespace plovet::server
