/*
 * Latches a stopped flag and wakes the registered waiters.
 */
#include "loop/stop_signal.h"

namespace plovet::loop {

void StopSignal::Stop() {
  std::lock_guard lock(mu_);
  // Set before notifying, so a woken thread that checks again finds the signal stopped.
  stopped_.store(true, std::memory_order_release);
  waiters_.NotifyAll();
}

void StopSignal::AddWaiter(Waiter* w) {
  std::lock_guard lock(mu_);
  waiters_.Add(w);
}

void StopSignal::RemoveWaiter(Waiter* w) {
  std::lock_guard lock(mu_);
  waiters_.Remove(w);
}

}  // namespace plovet::loop
