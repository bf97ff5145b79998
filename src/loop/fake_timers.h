#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "loop/timers.h"

namespace plovet::loop {

// FakeTimers is the time of tests: time stands still until the test advances it, and Advance runs
// every callback that falls due, in time order, on the advancing thread, with Now() at the
// callback's own time (so periodic timers fire once per period crossed). Safe from any thread;
// tests whose other threads schedule timers wait for them with WaitForPending.
class FakeTimers final : public Timers {
 public:
  explicit FakeTimers(MonoTime start = MonoTime{} + std::chrono::hours(1)) : now_(start) {}

  MonoTime Now() const override;
  TimerId Schedule(MonoTime when, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

  // Moves time forward by `d`, running the callbacks that fall due on the way.
  void Advance(Duration d);
  // Number of timers scheduled and not yet run or cancelled.
  std::size_t Pending() const;
  // Waits (in real time, at most `limit`) until at least `n` timers are pending; false on time-out.
  // For tests where another thread is about to schedule a timer.
  bool WaitForPending(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  MonoTime now_;
  TimerId last_id_ = 0;
  std::map<std::pair<MonoTime, TimerId>, std::function<void()>> due_;
  std::map<TimerId, MonoTime> when_of_;
};

}  // namespace plovet::loop
