#pragma once

#include <atomic>
#include <mutex>

#include "loop/waiter.h"

namespace plovet::loop {

// StopSignal is a one-way switch that tells waiting threads to give up: once stopped it stays
// stopped and is ready for every Select that waits on it. Cancels blocking queue puts and sleeps.
// Safe from any thread.
class StopSignal final : public Selectable {
 public:
  void Stop();
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

  void AddWaiter(Waiter* w) override;
  void RemoveWaiter(Waiter* w) override;
  bool Ready() const override { return Stopped(); }

 private:
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  WaiterList waiters_;
};

}  // namespace plovet::loop
