#pragma once

#include "base/clock.h"

namespace plovet::loop {

// ServiceNotifier tells the service manager that supervises the process (systemd) how the service
// is doing: started, stopping, and still alive (the watchdog's keep-alive). When nothing
// supervises the process every call does nothing. Safe from any thread.
class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // The service is up: the local API listens and its address is published.
  virtual void Ready() = 0;
  // The service has begun to shut down.
  virtual void Stopping() = 0;
  // The keep-alive of the watchdog.
  virtual void Alive() = 0;
  // How often Alive must come for the watchdog to stay quiet (half its time limit); zero when no
  // watchdog watches the process.
  virtual Duration WatchdogPeriod() const = 0;
};

}  // namespace plovet::loop
