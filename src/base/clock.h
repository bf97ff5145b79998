#pragma once

#include <chrono>

namespace plovet {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Clock tells the wall-clock time. Injected into everything that stamps or compares times,
// so tests can set the time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime Now() const = 0;
};

// Sleeper blocks the calling thread for a duration. Injected into everything that pauses,
// so tests never wait for real.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(Duration d) = 0;
  // A pause that the caller gives up on when it does not run to its end: false when the pause was
  // cut short (the service stops) or refused (the calling thread must not wait now). Sleeps the
  // whole pause unless a sleeper says otherwise.
  virtual bool Pause(Duration d) {
    Sleep(d);
    return true;
  }
};

// The real system clock and a real sleeper (steady clock based).
class SystemClock final : public Clock {
 public:
  SystemTime Now() const override { return std::chrono::system_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
 public:
  void Sleep(Duration d) override;
};

}  // namespace plovet
