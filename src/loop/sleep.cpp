/*
 * Blocks a thread on one waiter that either a timer callback or a stop signal can wake.
 */
#include "loop/sleep.h"

#include <atomic>
#include <memory>

namespace plovet::loop {

bool SleepFor(Timers& timers, Duration d, StopSignal* cancel) {
  if (cancel != nullptr && cancel->Stopped()) return false;
  if (d <= Duration::zero()) return true;
  struct Shared {
    Waiter waiter;
    std::atomic<bool> elapsed{false};
  };
  // Shared with the callback, which may still be inside Notify when the sleeper has seen the flag
  // and returned.
  auto shared = std::make_shared<Shared>();
  const TimerId id = timers.ScheduleAfter(d, [shared] {
    shared->elapsed.store(true);
    shared->waiter.Notify();
  });
  if (cancel != nullptr) cancel->AddWaiter(&shared->waiter);
  bool elapsed = false;
  for (;;) {
    if (shared->elapsed.load()) {
      elapsed = true;
      break;
    }
    // Checked after registering, so a stop that came just before AddWaiter is not slept through.
    if (cancel != nullptr && cancel->Stopped()) break;
    shared->waiter.WaitAndReset();
  }
  if (cancel != nullptr) cancel->RemoveWaiter(&shared->waiter);
  if (!elapsed) timers.Cancel(id);
  return elapsed;
}

}  // namespace plovet::loop
