#pragma once

#include "loop/stop_signal.h"
#include "loop/timers.h"

namespace plovet::loop {

// Blocks the calling thread for `d` of the timers' time. Returns true when the time passed and
// false when `cancel` stopped first (at once when it is already stopped).
bool SleepFor(Timers& timers, Duration d, StopSignal* cancel = nullptr);

}  // namespace plovet::loop
