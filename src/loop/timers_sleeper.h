#pragma once

#include <memory>

#include "base/clock.h"
#include "loop/stop_signal.h"
#include "loop/timers.h"

namespace plovet::loop {

// TimersSleeper is a Sleeper that pauses on the time of a Timers (so a fake time drives it in
// tests) and ends its pauses early once `cancel` stops; such a pause is cut short. Safe from any
// thread.
class TimersSleeper final : public Sleeper {
 public:
  explicit TimersSleeper(Timers& timers, StopSignal* cancel = nullptr) : timers_(timers), cancel_(cancel) {}
  // The same, keeping the timers and the signal alive for as long as the sleeper lives.
  TimersSleeper(std::shared_ptr<Timers> timers, std::shared_ptr<StopSignal> cancel)
      : timers_(*timers), cancel_(cancel.get()), ownedTimers_(std::move(timers)), ownedCancel_(std::move(cancel)) {}
  void Sleep(Duration d) override;
  bool Pause(Duration d) override;

 private:
  Timers& timers_;
  StopSignal* cancel_;
  std::shared_ptr<Timers> ownedTimers_;
  std::shared_ptr<StopSignal> ownedCancel_;
};

}  // namespace plovet::loop
