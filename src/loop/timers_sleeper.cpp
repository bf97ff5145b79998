/*
 * Both pauses go through SleepFor; Sleep drops the result, Pause returns it.
 */
#include "loop/timers_sleeper.h"

#include "loop/sleep.h"

namespace plovet::loop {

void TimersSleeper::Sleep(Duration d) { SleepFor(timers_, d, cancel_); }

bool TimersSleeper::Pause(Duration d) { return SleepFor(timers_, d, cancel_); }

}  // namespace plovet::loop
