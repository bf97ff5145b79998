/*
 * Lets concurrent callers share one computed plan. Request joins the flight in current_ or starts
 * a thread that runs make, then waits for that flight to land or for its own stop signal. The
 * mutex guards current_, waiting_, maker_ and the flight's answer; make takes it to publish the
 * answer, clear current_ and raise the landed signal as one step.
 */
#include "manager/plan_requests.h"

#include <exception>
#include <system_error>
#include <utility>

#include "loop/select.h"

namespace plovet::manager {

PlanRequests::PlanRequests(Compute compute, std::shared_ptr<PullHoldSource> hold,
                           std::shared_ptr<loop::Timers> timers, std::shared_ptr<StepRecorder> recorder,
                           std::size_t maxWaiting)
    : compute_(std::move(compute)),
      hold_(std::move(hold)),
      timers_(std::move(timers)),
      recorder_(recorder != nullptr ? std::move(recorder) : std::make_shared<NoStepRecorder>()),
      maxWaiting_(maxWaiting) {}

// The thread is moved out under the lock but joined outside it, since make needs the lock to land
// and would otherwise deadlock with the join.
PlanRequests::~PlanRequests() {
  std::thread maker;
  {
    std::lock_guard lock(mu_);
    maker = std::move(maker_);
  }
  if (maker.joinable()) maker.join();
}

PlanRequests::Answer PlanRequests::Request(loop::StopSignal* stop) {
  if (stop != nullptr && stop->Stopped()) {
    Answer stopped;
    stopped.kind = Answer::Kind::Stopped;
    return stopped;
  }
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

  std::shared_ptr<Flight> flight;
  bool joined = false;
  std::thread finished;
  {
    std::lock_guard lock(mu_);
    if (current_ != nullptr) {
      // The request that started the plan is not counted: with a bound of 3, four callers can
      // share one plan.
      if (waiting_ >= maxWaiting_) {
        Answer busy;
        busy.kind = Answer::Kind::Busy;
        return busy;
      }
      flight = current_;  // shares the plan in progress
      joined = true;
      ++waiting_;
    } else {
      flight = std::make_shared<Flight>();
      std::thread next;
      try {
        // Started under the lock, so even an instant plan cannot clear current_ before it is set
        // below. If no thread can be had, current_ stays null and the next request tries again.
        next = std::thread([this, flight] { make(flight); });
      } catch (const std::system_error& e) {
        Answer failed;
        failed.error = Error(std::string("no thread for the plan: ") + e.what());
        return failed;
      }
      finished = std::exchange(maker_, std::move(next));
      current_ = flight;
    }
  }
  // The thread of the plan before, which has landed already.
  if (finished.joinable()) finished.join();

  bool landed = false;
  loop::Select wait;
  wait.On(flight->landed, [&landed] { landed = true; });
  if (stop != nullptr) wait.On(*stop, [] {});
  // Both may be ready: the answer wins over the stop.
  wait.Wait();
  std::lock_guard lock(mu_);
  if (joined) --waiting_;
  // The second test catches a plan that landed after the stop ended the wait but before the lock
  // was taken.
  if (landed || flight->landed.Stopped()) return flight->answer;
  Answer stopped;
  stopped.kind = Answer::Kind::Stopped;
  return stopped;
}

void PlanRequests::make(std::shared_ptr<Flight> flight) {
  recorder_->StepStarted(Step::Plan);
  // Whatever the plan throws (a listing too large for memory) ends here as its failure: this
  // thread is the plan's edge.
  Result<plan::Plan> made = Fail(Error("the plan failed"));
  try {
    made = compute_();
  } catch (const std::exception& e) {
    made = Fail(Error(std::string("the plan failed: ") + e.what()));
  } catch (...) {
  }
  Answer answer;
  if (made) {
    answer.kind = Answer::Kind::Planned;
    answer.plan = std::move(*made);
  } else {
    answer.error = made.error();
  }
  // Recorded before landing, so a requester that has the plan's answer also finds its step ended.
  recorder_->StepEnded(Step::Plan, answer.error);
  std::lock_guard lock(mu_);
  flight->answer = std::move(answer);
  current_ = nullptr;
  flight->landed.Stop();
}

std::size_t PlanRequests::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace plovet::manager
