#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "loop/timers.h"

namespace plovet::loop {

// RealTimers runs callbacks on one thread of its own, driven by the steady clock. Timers still
// pending when it is destroyed never run.
class RealTimers final : public Timers {
 public:
  RealTimers();
  ~RealTimers() override;
  RealTimers(const RealTimers&) = delete;
  RealTimers& operator=(const RealTimers&) = delete;

  MonoTime Now() const override { return std::chrono::steady_clock::now(); }
  TimerId Schedule(MonoTime when, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  TimerId last_id_ = 0;
  std::map<std::pair<MonoTime, TimerId>, std::function<void()>> due_;
  std::map<TimerId, MonoTime> when_of_;
  std::thread thread_;  // last: starts after the state above exists
};

}  // namespace plovet::loop
