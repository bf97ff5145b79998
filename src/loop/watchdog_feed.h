#pragma once

#include <memory>

#include "loop/keep_alive.h"
#include "loop/select.h"
#include "loop/ticker.h"
#include "loop/timers.h"

namespace plovet::loop {

// WatchdogFeed makes the thread that creates it the one whose progress feeds the supervisor's
// watchdog (see KeepAlive) for as long as it lives, and adds the idle loop's share: a tick every
// watchdog period, which the loop takes when it waits for work and which counts as progress. A loop
// that hangs in a step takes no tick and reports no progress, the keep-alives stop, and the
// supervisor restarts the service. Without a watchdog it never ticks and sends nothing. Created,
// attached, used and destroyed by the loop's one thread.
class WatchdogFeed {
 public:
  WatchdogFeed(Timers& timers, std::shared_ptr<KeepAlive> keepAlive);
  ~WatchdogFeed();
  WatchdogFeed(const WatchdogFeed&) = delete;
  WatchdogFeed& operator=(const WatchdogFeed&) = delete;

  // Adds the tick to the loop's wait. The feed must outlive `select`'s use.
  void AttachTo(Select& select);
  // Progress of the loop's thread (an application handled, a step ended).
  void Progress() { keepAlive_->Progress(); }
  // No tick and no keep-alive after this.
  void Stop();

 private:
  std::shared_ptr<KeepAlive> keepAlive_;
  Ticker ticker_;
};

}  // namespace plovet::loop
