#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "loop/timers.h"

namespace plovet::loop {

// TimerSet runs delayed actions ("wait d, then request something") on a Timers and takes them
// back together: after Close returns, no action of the set runs or is running, so an owner can
// close it before it goes away. Actions run one at a time; they must not block and must not use
// the set. Safe from any thread.
class TimerSet {
 public:
  explicit TimerSet(Timers& timers) : timers_(timers), inner_(std::make_shared<Inner>()) {}
  ~TimerSet() { Close(); }
  TimerSet(const TimerSet&) = delete;
  TimerSet& operator=(const TimerSet&) = delete;

  // Runs `fn` once after `delay`; ignored once the set is closed.
  void After(Duration delay, std::function<void()> fn);
  void Close();
  // Actions scheduled and not yet run.
  std::size_t Pending() const;

 private:
  struct Inner {
    std::mutex mu;
    bool closed = false;
    std::set<TimerId> pending;
  };

  Timers& timers_;
  std::shared_ptr<Inner> inner_;
};

}  // namespace plovet::loop
