#include "loop/timer_set.h"

#include <vector>

namespace plovet::loop {

void TimerSet::After(Duration delay, std::function<void()> fn) {
  std::lock_guard lock(inner_->mu);
  if (inner_->closed) return;
  auto id = std::make_shared<TimerId>(0);
  std::weak_ptr<Inner> weak = inner_;
  // The callback takes the set's mutex before it reads its id, so the id is written by then.
  *id = timers_.ScheduleAfter(delay, [weak, id, fn = std::move(fn)] {
    std::shared_ptr<Inner> inner = weak.lock();
    if (inner == nullptr) return;
    std::lock_guard lock(inner->mu);
    if (inner->closed) return;
    inner->pending.erase(*id);
    fn();
  });
  inner_->pending.insert(*id);
}

void TimerSet::Close() {
  std::vector<TimerId> ids;
  {
    std::lock_guard lock(inner_->mu);  // waits for an action that runs now
    if (inner_->closed) return;
    inner_->closed = true;
    ids.assign(inner_->pending.begin(), inner_->pending.end());
    inner_->pending.clear();
  }
  for (TimerId id : ids) timers_.Cancel(id);
}

std::size_t TimerSet::Pending() const {
  std::lock_guard lock(inner_->mu);
  return inner_->pending.size();
}

}  // namespace plovet::loop
