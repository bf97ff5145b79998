#include "manager/plan_requests.h"

#include <utility>

namespace plovet::manager {

PlanRequests::PlanRequests(Compute compute, std::shared_ptr<PullHoldSource> hold,
                           std::shared_ptr<loop::Timers> timers, std::shared_ptr<StepRecorder> recorder,
                           std::size_t maxWaiting)
    : compute_(std::move(compute)),
      hold_(std::move(hold)),
      timers_(std::move(timers)),
      recorder_(recorder != nullptr ? std::move(recorder) : std::make_shared<NoStepRecorder>()),
      maxWaiting_(maxWaiting) {}

PlanRequests::Answer PlanRequests::Request() {
  if (hold_ != nullptr && timers_ != nullptr) {
    if (std::optional<loop::MonoTime> until = hold_->HeldUntil()) {
      const loop::MonoTime now = timers_->Now();
      if (*until > now) {
        Answer held;
        held.kind = Answer::Kind::Held;
        held.wait = std::chrono::duration_cast<Duration>(*until - now);
        return held;
      }
    }
  }

  std::unique_lock lock(mu_);
  if (current_ != nullptr) {
    if (waiting_ >= maxWaiting_) {
      Answer busy;
      busy.kind = Answer::Kind::Busy;
      return busy;
    }
    // Shares the plan in progress.
    std::shared_ptr<Flight> flight = current_;
    ++waiting_;
    landed_.wait(lock, [&] { return flight->done; });
    --waiting_;
    return flight->answer;
  }
  auto flight = std::make_shared<Flight>();
  current_ = flight;
  lock.unlock();

  recorder_->StepStarted(Step::Plan);
  Result<plan::Plan> made = compute_();
  Answer answer;
  if (made) {
    answer.kind = Answer::Kind::Planned;
    answer.plan = std::move(*made);
  } else {
    answer.error = made.error();
  }
  recorder_->StepEnded(Step::Plan, answer.error);

  lock.lock();
  flight->answer = answer;
  flight->done = true;
  current_ = nullptr;
  lock.unlock();
  landed_.notify_all();
  return answer;
}

std::size_t PlanRequests::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace plovet::manager
