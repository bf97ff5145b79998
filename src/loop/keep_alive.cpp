#include "loop/keep_alive.h"

#include <utility>

namespace plovet::loop {

namespace {

Duration PeriodOf(const std::shared_ptr<ServiceNotifier>& notifier) {
  return notifier != nullptr ? notifier->WatchdogPeriod() : Duration::zero();
}

}  // namespace

// PeriodOf reads the member notifier_, since the parameter has been moved from; this needs
// notifier_ declared before period_.
KeepAlive::KeepAlive(std::shared_ptr<Timers> timers, std::shared_ptr<ServiceNotifier> notifier)
    : timers_(std::move(timers)), notifier_(std::move(notifier)), period_(PeriodOf(notifier_)) {}

KeepAlive::~KeepAlive() {
  std::lock_guard lock(state_->mu);
  dropDeferredLocked();
}

void KeepAlive::Claim() {
  {
    std::lock_guard lock(state_->mu);
    state_->owner = std::this_thread::get_id();
  }
  Progress();
}

void KeepAlive::Release() {
  std::lock_guard lock(state_->mu);
  if (state_->owner != std::this_thread::get_id()) return;
  state_->owner.reset();
  state_->standIn = nullptr;
  dropDeferredLocked();
}

bool KeepAlive::Counts() const {
  std::lock_guard lock(state_->mu);
  const std::thread::id me = std::this_thread::get_id();
  return state_->owner == me || standsInLocked(me);
}

bool KeepAlive::standsInLocked(std::thread::id thread) const {
  return state_->standIn != nullptr && thread != std::thread::id() && state_->standIn->load() == thread;
}

KeepAlive::StandIn::StandIn(KeepAlive& keepAlive, const std::atomic<std::thread::id>& holder)
    : keepAlive_(keepAlive) {
  std::lock_guard lock(keepAlive_.state_->mu);
  if (keepAlive_.state_->owner != std::this_thread::get_id()) return;
  keepAlive_.state_->standIn = &holder;
  set_ = true;
}

KeepAlive::StandIn::~StandIn() {
  if (!set_) return;
  std::lock_guard lock(keepAlive_.state_->mu);
  keepAlive_.state_->standIn = nullptr;
}

void KeepAlive::dropDeferredLocked() {
  if (!state_->deferred) return;
  // Runs under the mutex that the callback takes, so a Cancel that waited for a running callback
  // would deadlock.
  timers_->Cancel(*state_->deferred);
  state_->deferred.reset();
}

void KeepAlive::Progress() {
  if (period_ <= Duration::zero()) return;
  std::unique_lock lock(state_->mu);
  const std::thread::id me = std::this_thread::get_id();
  if ((state_->owner != me && !standsInLocked(me)) || state_->deferred) return;
  const MonoTime now = timers_->Now();
  if (state_->lastSent && now - *state_->lastSent < Spacing()) {
    // The timer holds the state and the notifier, not this object; a timer that began to run as it
    // was cancelled finds that its keep-alive is no longer the one awaited.
    const MonoTime due = *state_->lastSent + Spacing();
    // After a cancel a newer keep-alive may already be deferred; the number stops the old callback
    // from taking it for its own.
    const uint64_t generation = ++state_->generation;
    state_->deferred = timers_->Schedule(due, [state = state_, notifier = notifier_, due, generation] {
      {
        std::lock_guard timerLock(state->mu);
        if (!state->deferred || state->generation != generation) return;
        state->deferred.reset();
        // The planned time, not the actual one: with 2 s spacing, a callback due at 2 s but run at
        // 2.3 s still lets the next go at 4 s.
        state->lastSent = due;
      }
      notifier->Alive();
    });
    return;
  }
  // Stamped before the unlock, so a thread that claims meanwhile spaces its own notice after this
  // one.
  state_->lastSent = now;
  lock.unlock();
  notifier_->Alive();
}

}  // namespace plovet::loop
