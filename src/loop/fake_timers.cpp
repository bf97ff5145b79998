/*
 * Keeps pending callbacks in due_, ordered by time and then by id, so equal times run in the order
 * scheduled. when_of_ maps an id back to its time, which Cancel needs to build the key; both maps
 * change together under mu_.
 */
#include "loop/fake_timers.h"

namespace plovet::loop {

MonoTime FakeTimers::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

TimerId FakeTimers::Schedule(MonoTime when, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = ++last_id_;
    due_.emplace(std::make_pair(when, id), std::move(fn));
    when_of_.emplace(id, when);
  }
  changed_.notify_all();
  return id;
}

bool FakeTimers::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = when_of_.find(id);
  if (it == when_of_.end()) return false;
  due_.erase(std::make_pair(it->second, id));
  when_of_.erase(it);
  return true;
}

void FakeTimers::Advance(Duration d) {
  std::unique_lock lock(mu_);
  const MonoTime target = now_ + d;
  while (!due_.empty() && due_.begin()->first.first <= target) {
    auto first = due_.begin();
    if (first->first.first > now_) now_ = first->first.first;
    std::function<void()> fn = std::move(first->second);
    when_of_.erase(first->first.second);
    due_.erase(first);
    // The callback runs unlocked so that it can call Schedule or Cancel itself. A timer it adds at
    // or before target still runs in this Advance.
    lock.unlock();
    fn();
    lock.lock();
  }
  if (target > now_) now_ = target;
}

std::size_t FakeTimers::Pending() const {
  std::lock_guard lock(mu_);
  return due_.size();
}

bool FakeTimers::WaitForPending(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return due_.size() >= n; });
}

}  // namespace plovet::loop
