#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/clock.h"

namespace plovet::loop {

// Monotonic time of the timers: never jumps with the wall clock.
using MonoTime = std::chrono::steady_clock::time_point;
using TimerId = uint64_t;

// Timers is the source of time for everything that waits: it tells the monotonic time and runs
// callbacks when their time comes. The real implementation runs them on a thread of its own; the
// fake runs them when a test advances its time, so waits cost no real time in tests.
// Safe from any thread.
class Timers {
 public:
  virtual ~Timers() = default;
  virtual MonoTime Now() const = 0;
  // Runs `fn` once, at or after `when`. Callbacks run one at a time and must not block (they
  // may put into queues without waiting, log, and schedule or cancel timers).
  virtual TimerId Schedule(MonoTime when, std::function<void()> fn) = 0;
  // Removes a timer that has not run yet; false when it already ran, runs now or is unknown.
  virtual bool Cancel(TimerId id) = 0;

  TimerId ScheduleAfter(Duration delay, std::function<void()> fn) {
    return Schedule(Now() + delay, std::move(fn));
  }
};

}  // namespace plovet::loop
