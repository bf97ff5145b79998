#include "server/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace plovet::server {

SystemdNotifier::SystemdNotifier() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) period_ = std::chrono::microseconds(usec / 2);
}

// sd_notify does nothing (and answers 0) without NOTIFY_SOCKET; a failure to send is not the
// service's concern, systemd notices the missing notice itself.
void SystemdNotifier::Ready() { sd_notify(0, "READY=1"); }
void SystemdNotifier::Stopping() { sd_notify(0, "STOPPING=1"); }
void SystemdNotifier::Alive() { sd_notify(0, "WATCHDOG=1"); }

}  // namespace plovet::server
