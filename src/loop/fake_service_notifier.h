#pragma once

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loop/service_notifier.h"
#include "loop/timers.h"

namespace plovet::loop {

// FakeServiceNotifier records the notices in order ("READY=1", "STOPPING=1", "WATCHDOG=1") and
// reports the watchdog period the test gives it; given timers, it also records when each keep-alive
// was sent. Safe from any thread; WaitFor serves tests whose notices come from another thread.
class FakeServiceNotifier final : public ServiceNotifier {
 public:
  explicit FakeServiceNotifier(Duration watchdogPeriod = Duration::zero(), std::shared_ptr<Timers> timers = nullptr)
      : period_(watchdogPeriod), timers_(std::move(timers)) {}

  void Ready() override { record("READY=1"); }
  void Stopping() override { record("STOPPING=1"); }
  void Alive() override {
    if (timers_ != nullptr) {
      std::lock_guard lock(mu_);
      aliveTimes_.push_back(timers_->Now());
    }
    record("WATCHDOG=1");
  }
  Duration WatchdogPeriod() const override { return period_; }

  std::vector<std::string> Notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }
  int Count(const std::string& notice) const {
    std::lock_guard lock(mu_);
    return countLocked(notice);
  }
  // When each keep-alive was sent (with timers only).
  std::vector<MonoTime> AliveTimes() const {
    std::lock_guard lock(mu_);
    return aliveTimes_;
  }
  // The longest time without a keep-alive from `from` until `until`.
  Duration LongestGap(MonoTime from, MonoTime until) const {
    Duration longest{0};
    MonoTime last = from;
    for (MonoTime sent : AliveTimes()) {
      if (sent < from || sent > until) continue;
      longest = std::max(longest, sent - last);
      last = sent;
    }
    return std::max(longest, until - last);
  }
  // Waits (in real time, at most `limit`) until `notice` was sent at least `n` times.
  bool WaitFor(const std::string& notice, int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return sent_.wait_for(lock, limit, [&] { return countLocked(notice) >= n; });
  }

 private:
  void record(std::string notice) {
    {
      std::lock_guard lock(mu_);
      notices_.push_back(std::move(notice));
    }
    sent_.notify_all();
  }
  int countLocked(const std::string& notice) const {
    int n = 0;
    for (const auto& sent : notices_) n += sent == notice ? 1 : 0;
    return n;
  }

  const Duration period_;
  const std::shared_ptr<Timers> timers_;
  mutable std::mutex mu_;
  std::vector<MonoTime> aliveTimes_;
  mutable std::condition_variable sent_;
  std::vector<std::string> notices_;
};

}  // namespace plovet::loop
