/*
 * Keeps a wake-up flag set until the waiting thread consumes it, and passes a source's
 * notifications to its registered waiters.
 */
#include "loop/waiter.h"

#include <algorithm>

namespace plovet::loop {

void Waiter::Notify() {
  {
    std::lock_guard lock(mu_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void Waiter::WaitAndReset() {
  std::unique_lock lock(mu_);
  // Returns at once if a notification came before the call; the predicate also absorbs spurious
  // wake-ups.
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

void WaiterList::Remove(Waiter* w) {
  auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it != waiters_.end()) waiters_.erase(it);
}

void WaiterList::NotifyAll() const {
  for (Waiter* w : waiters_) w->Notify();
}

}  // namespace plovet::loop
