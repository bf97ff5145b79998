#pragma once

#include "loop/service_notifier.h"

namespace plovet::server {

// SystemdNotifier sends the notices to systemd through sd_notify: to the socket that NOTIFY_SOCKET
// names, and only when it is set (a service of Type=notify). The watchdog period is half of
// WATCHDOG_USEC when systemd watches this process (WATCHDOG_PID, when set, names it), else zero.
// The environment is read, never changed. Safe from any thread.
class SystemdNotifier final : public loop::ServiceNotifier {
 public:
  SystemdNotifier();

  void Ready() override;
  void Stopping() override;
  void Alive() override;
  Duration WatchdogPeriod() const override { return period_; }

 private:
  Duration period_{0};
};

}  // namespace plovet::server
