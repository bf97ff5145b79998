#pragma once

#include <memory>

#include "loop/select.h"
#include "loop/service_notifier.h"
#include "loop/ticker.h"
#include "loop/timers.h"

namespace plovet::loop {

// WatchdogFeed keeps the supervisor's watchdog fed by an event loop: it sends one keep-alive when it
// is created and another each time the loop takes its tick, which falls due every watchdog period.
// A loop that stops taking work (hung in a step, or ended) stops taking the tick, the keep-alives
// stop, and the supervisor restarts the service. Without a notifier, or without a watchdog, it
// never ticks and sends nothing. Created, attached and used by the loop's one thread.
class WatchdogFeed {
 public:
  WatchdogFeed(Timers& timers, std::shared_ptr<ServiceNotifier> notifier);
  WatchdogFeed(const WatchdogFeed&) = delete;
  WatchdogFeed& operator=(const WatchdogFeed&) = delete;

  // Adds the tick to the loop's wait; taking it sends a keep-alive. The feed must outlive `select`'s use.
  void AttachTo(Select& select);
  // No tick after this.
  void Stop() { ticker_.Stop(); }

 private:
  std::shared_ptr<ServiceNotifier> notifier_;
  Ticker ticker_;
};

}  // namespace plovet::loop
