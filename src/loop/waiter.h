#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace plovet::loop {

// Waiter is the wake-up flag of one waiting thread. Sources notify it whenever they may have
// become ready; the owner re-checks its sources after every wake-up, so a notification that
// arrives between a check and the wait is never lost. Notify may be called from any thread.
class Waiter {
 public:
  void Notify();
  // Blocks until notified since the last return of this call, then clears the flag.
  void WaitAndReset();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// WaiterList holds the waiters registered with one source. It has no lock of its own: the
// source guards it with its own mutex.
class WaiterList {
 public:
  void Add(Waiter* w) { waiters_.push_back(w); }
  void Remove(Waiter* w);
  void NotifyAll() const;

 private:
  std::vector<Waiter*> waiters_;
};

// Selectable is a source that a thread can wait on together with other sources (see Select).
class Selectable {
 public:
  virtual ~Selectable() = default;
  // A registered waiter is notified whenever the source may have become ready, until removed.
  virtual void AddWaiter(Waiter* w) = 0;
  virtual void RemoveWaiter(Waiter* w) = 0;
  // Whether taking from the source would succeed now.
  virtual bool Ready() const = 0;
};

}  // namespace plovet::loop
