/*
 * Runs callbacks on a dedicated thread that sleeps until the earliest deadline, with both maps
 * changed together under one mutex.
 */
#include "loop/real_timers.h"

namespace plovet::loop {

RealTimers::RealTimers() : thread_([this] { Run(); }) {}

RealTimers::~RealTimers() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerId RealTimers::Schedule(MonoTime when, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = ++last_id_;
    // The id in the key keeps timers with equal deadlines apart and runs them in the order they
    // were scheduled.
    due_.emplace(std::make_pair(when, id), std::move(fn));
    when_of_.emplace(id, when);
  }
  cv_.notify_all();
  return id;
}

bool RealTimers::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = when_of_.find(id);
  if (it == when_of_.end()) return false;
  due_.erase(std::make_pair(it->second, id));
  when_of_.erase(it);
  return true;
}

void RealTimers::Run() {
  std::unique_lock lock(mu_);
  while (!closing_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    const MonoTime when = first->first.first;  // the node may go while we wait
    if (when > Now()) {
      // Waking may mean an earlier timer or closing, so the loop picks the first entry afresh.
      cv_.wait_until(lock, when);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    when_of_.erase(first->first.second);
    due_.erase(first);
    // Unlocked so that the callback can schedule or cancel timers without deadlocking on the
    // mutex.
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace plovet::loop
