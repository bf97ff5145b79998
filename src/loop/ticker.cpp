#include "loop/ticker.h"

#include <algorithm>

namespace plovet::loop {

Ticker::Ticker(Timers& timers, Duration period) : state_(std::make_shared<State>(timers)) { Reset(period); }

Ticker::~Ticker() { Stop(); }

Duration Ticker::Period() const {
  std::lock_guard lock(state_->mu);
  return state_->period;
}

// Runs under state->mu. Callbacks hold the state alive, so a ticker may go away while its
// timer is due; the generation tells a callback of a replaced period to do nothing.
void Ticker::Arm(const std::shared_ptr<State>& state, MonoTime when, uint64_t generation) {
  std::weak_ptr<State> weak = state;
  state->timer = state->timers.Schedule(when, [weak, when, generation] {
    std::shared_ptr<State> s = weak.lock();
    if (s == nullptr) return;
    std::lock_guard lock(s->mu);
    if (s->generation != generation) return;
    s->ticks.TryPut(s->timers.Now());
    // Ticks missed while the time source was late are skipped, not delivered in a burst.
    MonoTime next = when + s->period;
    const MonoTime now = s->timers.Now();
    if (next <= now) next += s->period * ((now - next) / s->period + 1);
    Arm(s, next, generation);
  });
}

void Ticker::Reset(Duration first, Duration period) {
  TimerId old;
  {
    std::lock_guard lock(state_->mu);
    ++state_->generation;
    old = state_->timer;
    state_->timer = 0;
    state_->period = period;
    state_->ticks.TryTake();
    if (period > Duration::zero()) Arm(state_, state_->timers.Now() + std::max(first, Duration::zero()), state_->generation);
  }
  if (old != 0) state_->timers.Cancel(old);
}

void Ticker::Stop() {
  TimerId old;
  {
    std::lock_guard lock(state_->mu);
    ++state_->generation;
    old = state_->timer;
    state_->timer = 0;
    state_->ticks.TryTake();
  }
  if (old != 0) state_->timers.Cancel(old);
}

}  // namespace plovet::loop
