/*
 * Implements the real sleeper, which returns at once for a zero or negative duration.
 */
#include "base/clock.h"

#include <thread>

namespace plovet {

void ThreadSleeper::Sleep(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace plovet
