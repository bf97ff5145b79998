#pragma once

#include <memory>
#include <mutex>

#include "loop/queue.h"
#include "loop/timers.h"

namespace plovet::loop {

// Ticker puts the time into its one-value queue once every period. A tick that falls due while
// the previous one still waits is dropped, so a busy taker finds at most one pending tick.
// Reset starts the period anew (the next tick a full period later) and drops a pending tick, as
// if the ticker were replaced by a new one. A non-positive period never ticks.
// Safe from any thread; the queue is what a Select waits on.
class Ticker {
 public:
  Ticker(Timers& timers, Duration period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  Queue<MonoTime>& C() { return state_->ticks; }
  void Reset(Duration period) { Reset(period, period); }
  void Reset() { Reset(Period()); }
  // As Reset(period), with the first tick `first` from now instead of a period.
  void Reset(Duration first, Duration period);
  // No tick after this; a pending tick is dropped.
  void Stop();
  Duration Period() const;

 private:
  struct State {
    explicit State(Timers& t) : timers(t) {}
    Timers& timers;
    Queue<MonoTime> ticks{1};
    std::mutex mu;
    uint64_t generation = 0;
    TimerId timer = 0;
    Duration period{};
  };
  static void Arm(const std::shared_ptr<State>& state, MonoTime when, uint64_t generation);

  std::shared_ptr<State> state_;
};

}  // namespace plovet::loop
