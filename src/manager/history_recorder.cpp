/*
 * Builds history events from step notices and application changes and queues them in the sink. The
 * running step's name passes from StepStarted to Application through the atomic loopStep_, as the
 * two may run on different threads. It is not cleared when a step ends, so a later application
 * event names the last loop step started.
 */
#include "manager/history_recorder.h"

#include <nlohmann/json.hpp>

#include "base/bounded_text.h"
#include "gateways/units/errors.h"

namespace plovet::manager {

namespace {

// The unit's code and message from its answer's body ({"code": ..., "message": ...}), else the
// body itself as the message.
void FromUnitBody(const std::string& body, history::Event& event) {
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object and
  // so falls through to the raw text.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto text = [&parsed](const char* key) {
      auto it = parsed.find(key);
      return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    event.code = text("code");
    event.message = text("message");
    // One text is enough. A body such as {"code": 5} yields neither, because the number is not a
    // string, and is kept whole as the message.
    if (!event.code.empty() || !event.message.empty()) return;
  }
  event.message = body;
}

}  // namespace

HistoryRecorder::HistoryRecorder(std::shared_ptr<StepRecorder> next, std::shared_ptr<history::HistorySink> sink)
    : next_(next != nullptr ? std::move(next) : std::make_shared<NoStepRecorder>()), sink_(std::move(sink)) {}

void HistoryRecorder::StepStarted(Step step) {
  // If a scheduled run starts during a push, application events must go on naming the push.
  if (step != Step::ScheduledRun && step != Step::Plan) loopStep_.store(step);
  next_->StepStarted(step);
}

void HistoryRecorder::StepEnded(Step step, const Error& err) {
  next_->StepEnded(step, err);
  // A plan changes nothing: it is no part of what the service did.
  if (step == Step::Plan) return;
  if (err) {
    history::Event event;
    event.step = StepName(step);
    event.kind = "step_failed";
    event.message = BoundedText(err.message(), history::kEventMessageLimit);
    sink_->Record(std::move(event));
  }
  // The step's events are kept from now on, even if the process is killed.
  sink_->Flush();
}

void HistoryRecorder::Deployment(DeploymentOutcome outcome) { next_->Deployment(outcome); }

void HistoryRecorder::Application(const char* kind, const model::Application& application, const Error& cause) {
  history::Event event;
  event.step = StepName(loopStep_.load());
  event.kind = kind;
  event.applicationId = application.ID;
  event.policyType = application.PolicyType;
  event.policyId = application.PolicyID;
  event.contextId = application.ContextID;
  event.sequenceId = application.SequenceID;
  event.status = model::String(application.Status);
  // A given cause hides the stored deployment error. For example, a unit reply with status 500 and
  // body "boom" gives httpStatus 500, an empty code and the message "boom".
  if (cause) {
    if (const auto* answer = cause.As<gateways::units::UnitReply>()) {
      event.httpStatus = answer->status;
      FromUnitBody(answer->body, event);
    } else {
      event.message = cause.message();
    }
  } else if (application.DeploymentError) {
    event.code = application.DeploymentError->Code;
    event.message = application.DeploymentError->GetMessage();
  }
  event.message = BoundedText(event.message, history::kEventMessageLimit);
  sink_->Record(std::move(event));
}

}  // namespace plovet::manager
