#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

#include "loop/stop_signal.h"
#include "loop/waiter.h"

namespace plovet::loop {

// Queue is a channel between threads with a fixed number of buffered values. With capacity 1 a
// put that finds the value slot taken is refused (TryPut), so repeated requests coalesce; with
// capacity 0 (a rendezvous) a put waits until a taker has the value. Putters that wait for room
// are served first come, first served, ahead of any later put. Any thread may put or take.
template <class T>
class Queue final : public Selectable {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Puts the value only when the buffer has room right now; never blocks. A rendezvous queue
  // has no buffer, so it always refuses.
  bool TryPut(T value) {
    std::lock_guard lock(mu_);
    if (!HasRoomLocked()) return false;
    buffer_.push_back(std::move(value));
    waiters_.NotifyAll();
    return true;
  }

  // Puts the value, waiting until it is in the buffer or, for a rendezvous queue, taken.
  // Returns false, with the value withdrawn, when `cancel` stops first.
  bool Put(T value, StopSignal* cancel = nullptr) { return Put(std::move(value), {cancel}); }

  // The same, giving up when any of the signals stops (null entries are ignored).
  bool Put(T value, std::initializer_list<StopSignal*> cancels) {
    Waiter waiter;
    bool accepted = false;
    uint64_t id = 0;
    auto cancelled = [&cancels] {
      for (StopSignal* s : cancels) {
        if (s != nullptr && s->Stopped()) return true;
      }
      return false;
    };
    {
      std::lock_guard lock(mu_);
      if (HasRoomLocked()) {
        buffer_.push_back(std::move(value));
        waiters_.NotifyAll();
        return true;
      }
      if (cancelled()) return false;
      id = ++last_putter_id_;
      putters_.push_back(Putter{id, std::move(value), &accepted, &waiter});
      waiters_.NotifyAll();
    }
    for (StopSignal* s : cancels) {
      if (s != nullptr) s->AddWaiter(&waiter);
    }
    bool result = false;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (accepted) {
          result = true;
          break;
        }
        if (cancelled()) {
          WithdrawLocked(id);
          break;
        }
      }
      waiter.WaitAndReset();
    }
    for (StopSignal* s : cancels) {
      if (s != nullptr) s->RemoveWaiter(&waiter);
    }
    return result;
  }

  // Puts the value without blocking the caller: it enters the queue as soon as there is room
  // (or, for a rendezvous queue, is handed to the next taker), ahead of later puts.
  void PutWhenRoom(T value) {
    std::lock_guard lock(mu_);
    if (HasRoomLocked()) {
      buffer_.push_back(std::move(value));
    } else {
      putters_.push_back(Putter{++last_putter_id_, std::move(value), nullptr, nullptr});
    }
    waiters_.NotifyAll();
  }

  // Takes the oldest value, if any; never blocks.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out;
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      if (!putters_.empty()) buffer_.push_back(AcceptFirstPutterLocked());
    } else if (!putters_.empty()) {
      out.emplace(AcceptFirstPutterLocked());
    }
    return out;
  }

  // Buffered values plus values of putters still waiting.
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return buffer_.size() + putters_.size();
  }

  void AddWaiter(Waiter* w) override {
    std::lock_guard lock(mu_);
    waiters_.Add(w);
  }
  void RemoveWaiter(Waiter* w) override {
    std::lock_guard lock(mu_);
    waiters_.Remove(w);
  }
  bool Ready() const override {
    std::lock_guard lock(mu_);
    return !buffer_.empty() || !putters_.empty();
  }

 private:
  struct Putter {
    uint64_t id;
    T value;
    bool* accepted;  // null for PutWhenRoom
    Waiter* waiter;  // null for PutWhenRoom
  };

  bool HasRoomLocked() const { return putters_.empty() && buffer_.size() < capacity_; }

  T AcceptFirstPutterLocked() {
    Putter p = std::move(putters_.front());
    putters_.pop_front();
    if (p.accepted != nullptr) {
      *p.accepted = true;
      p.waiter->Notify();
    }
    return std::move(p.value);
  }

  void WithdrawLocked(uint64_t id) {
    for (auto it = putters_.begin(); it != putters_.end(); ++it) {
      if (it->id == id) {
        putters_.erase(it);
        return;
      }
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> buffer_;
  std::deque<Putter> putters_;
  uint64_t last_putter_id_ = 0;
  WaiterList waiters_;
};

}  // namespace plovet::loop
