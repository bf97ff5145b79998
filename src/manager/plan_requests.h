#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/result.h"
#include "loop/stop_signal.h"
#include "loop/timers.h"
#include "manager/pull_hold.h"
#include "manager/step_recorder.h"
#include "plan/plan.h"

namespace plovet::manager {

// PlanRequests answers requests for a plan beside the manager's loop, so that a plan never delays
// the loop's steps nor moves its timers. One plan runs at a time, on a thread of its own: the
// request that starts it and those that arrive while it runs wait for it and share its answer, up
// to `maxWaiting` of them; more are answered busy at once. A waiting request gives up when its stop
// signal is raised, so that a stop never waits for the policy manager; the plan then ends unseen,
// and none starts after the stop. While the policy manager's requested wait holds pulls back, a
// plan is not made either (it would send the requests that the wait keeps back). Each plan counts
// as a step of its own (Step::Plan) with the recorder. Safe from any thread.
class PlanRequests {
 public:
  using Compute = std::function<Result<plan::Plan>()>;
  // `hold`, `timers` and `recorder` may be null: no hold, no recording.
  PlanRequests(Compute compute, std::shared_ptr<PullHoldSource> hold, std::shared_ptr<loop::Timers> timers,
               std::shared_ptr<StepRecorder> recorder, std::size_t maxWaiting);
  // Waits for the plan in progress, if any.
  ~PlanRequests();
  PlanRequests(const PlanRequests&) = delete;
  PlanRequests& operator=(const PlanRequests&) = delete;

  struct Answer {
    enum class Kind { Planned, Failed, Held, Busy, Stopped };
    Kind kind = Kind::Failed;
    plan::Plan plan;
    Error error;
    // Held: how much of the policy manager's wait is left.
    Duration wait{0};
  };
  // `stop` may be null: the request waits until the plan is made. A plan that throws is a failed one.
  Answer Request(loop::StopSignal* stop = nullptr);
  // Requests that wait for the plan in progress now (for tests and figures).
  std::size_t Waiting();

 private:
  // One plan in progress and the answer its requesters share.
  struct Flight {
    loop::StopSignal landed;  // raised once `answer` is set
    Answer answer;
  };
  void make(std::shared_ptr<Flight> flight);

  Compute compute_;
  std::shared_ptr<PullHoldSource> hold_;
  std::shared_ptr<loop::Timers> timers_;
  std::shared_ptr<StepRecorder> recorder_;
  const std::size_t maxWaiting_;

  std::mutex mu_;
  std::shared_ptr<Flight> current_;
  std::size_t waiting_ = 0;
  // The thread of the plan in progress or of the last one.
  std::thread maker_;
};

}  // namespace plovet::manager
