#pragma once

#include <atomic>
#include <memory>

#include "base/error.h"
#include "history/history_sink.h"
#include "manager/step_recorder.h"
#include "model/application.h"

namespace plovet::manager {

// HistoryRecorder turns what the manager does into events of the local history: a failed step (as
// a step recorder, passing every notice on to the next one) and what happened to an application,
// in the loop's running step. Each event is recorded after the state change it tells of, and the
// end of each step asks the sink to keep its events. Never fails and never waits: the sink
// queues. Step notices come from any thread; application events from the loop's thread.
class HistoryRecorder final : public StepRecorder {
 public:
  // `next` may be null.
  HistoryRecorder(std::shared_ptr<StepRecorder> next, std::shared_ptr<history::HistorySink> sink);

  void StepStarted(Step step) override;
  void StepEnded(Step step, const Error& err) override;
  void Deployment(DeploymentOutcome outcome) override;

  // An event of `kind` (see history::kEventKinds) about `application` as it is now. The details
  // come from `cause` when given (the unit's answer: its HTTP status, code and message; else the
  // error's text), else from the application's deployment error.
  void Application(const char* kind, const model::Application& application, const Error& cause = {});

 private:
  std::shared_ptr<StepRecorder> next_;
  std::shared_ptr<history::HistorySink> sink_;
  // The step that the loop runs; scheduled runs and plans, which run beside the loop, never set it.
  std::atomic<Step> loopStep_{Step::Pull};
};

}  // namespace plovet::manager
