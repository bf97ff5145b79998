#pragma once

#include "base/clock.h"
#include "loop/stop_signal.h"
#include "loop/timers.h"

namespace plovet::loop {

// TimersSleeper is a Sleeper that pauses on the time of a Timers (so a fake time drives it in
// tests) and ends its pauses early once `cancel` stops. Safe from any thread.
class TimersSleeper final : public Sleeper {
 public:
  explicit TimersSleeper(Timers& timers, StopSignal* cancel = nullptr) : timers_(timers), cancel_(cancel) {}
  void Sleep(Duration d) override;

 private:
  Timers& timers_;
  StopSignal* cancel_;
};

}  // namespace plovet::loop
