#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/result.h"
#include "loop/timers.h"
#include "manager/pull_hold.h"
#include "manager/step_recorder.h"
#include "plan/plan.h"

namespace plovet::manager {

// PlanRequests answers requests for a plan on the requesters' threads, beside the manager's loop,
// so that a plan never delays the loop's steps nor moves its timers. One plan runs at a time:
// requests that arrive while it runs wait for it and share its answer, up to `maxWaiting` of them;
// more are answered busy at once. While the policy manager's requested wait holds pulls back, a plan
// is not made either (it would send the requests that the wait keeps back). Each plan counts as a
// step of its own (Step::Plan) with the recorder. Safe from any thread.
class PlanRequests {
 public:
  using Compute = std::function<Result<plan::Plan>()>;
  // `hold`, `timers` and `recorder` may be null: no hold, no recording.
  PlanRequests(Compute compute, std::shared_ptr<PullHoldSource> hold, std::shared_ptr<loop::Timers> timers,
               std::shared_ptr<StepRecorder> recorder, std::size_t maxWaiting);

  struct Answer {
    enum class Kind { Planned, Failed, Held, Busy };
    Kind kind = Kind::Failed;
    plan::Plan plan;
    Error error;
    // Held: how much of the policy manager's wait is left.
    Duration wait{0};
  };
  Answer Request();
  // Requests that wait for the plan in progress now (for tests and figures).
  std::size_t Waiting();

 private:
  // One plan in progress and the answer its requesters share.
  struct Flight {
    bool done = false;
    Answer answer;
  };

  Compute compute_;
  std::shared_ptr<PullHoldSource> hold_;
  std::shared_ptr<loop::Timers> timers_;
  std::shared_ptr<StepRecorder> recorder_;
  const std::size_t maxWaiting_;

  std::mutex mu_;
  std::condition_variable landed_;
  std::shared_ptr<Flight> current_;
  std::size_t waiting_ = 0;
};

}  // namespace plovet::manager
