#pragma once

#include "base/error.h"

namespace plovet::manager {

// The kinds of work the manager does, one at a time on its loop (the scheduled run aside, which runs
// on the thread of the schedule's callback, and the plan, which runs on its requester's thread and
// changes nothing).
enum class Step { Pull, Push, Report, ReportApp, ScheduledRun, RunOnDemand, FeatureUpdate, Plan };
inline constexpr Step kAllSteps[] = {Step::Pull,         Step::Push,        Step::Report,        Step::ReportApp,
                                     Step::ScheduledRun, Step::RunOnDemand, Step::FeatureUpdate, Step::Plan};

// What a push did with one application.
enum class DeploymentOutcome { Deployed, Rejected, Unavailable, Failed, Revoked, Dropped };
inline constexpr DeploymentOutcome kAllDeploymentOutcomes[] = {
    DeploymentOutcome::Deployed, DeploymentOutcome::Rejected, DeploymentOutcome::Unavailable,
    DeploymentOutcome::Failed,   DeploymentOutcome::Revoked,  DeploymentOutcome::Dropped};

// The names of steps and outcomes in metrics and texts: "pull", "push", "report", "report_app",
// "scheduled_run", "run_on_demand", "feature_update", "plan"; "deployed", "rejected", ...
constexpr const char* StepName(Step step) {
  switch (step) {
    case Step::Pull: return "pull";
    case Step::Push: return "push";
    case Step::Report: return "report";
    case Step::ReportApp: return "report_app";
    case Step::ScheduledRun: return "scheduled_run";
    case Step::RunOnDemand: return "run_on_demand";
    case Step::FeatureUpdate: return "feature_update";
    case Step::Plan: return "plan";
  }
  return "unknown";
}

constexpr const char* OutcomeName(DeploymentOutcome outcome) {
  switch (outcome) {
    case DeploymentOutcome::Deployed: return "deployed";
    case DeploymentOutcome::Rejected: return "rejected";
    case DeploymentOutcome::Unavailable: return "unavailable";
    case DeploymentOutcome::Failed: return "failed";
    case DeploymentOutcome::Revoked: return "revoked";
    case DeploymentOutcome::Dropped: return "dropped";
  }
  return "unknown";
}

// StepRecorder hears when each step starts and ends (with its error, none on success) and what each
// push did with the applications, for the service's metrics and its last-steps view. Called from the
// loop's thread and from schedule callbacks, so implementations are thread-safe and cheap.
class StepRecorder {
 public:
  virtual ~StepRecorder() = default;
  virtual void StepStarted(Step step) = 0;
  virtual void StepEnded(Step step, const Error& err) = 0;
  virtual void Deployment(DeploymentOutcome outcome) = 0;
};

// Records nothing: the manager's recorder when none is given.
class NoStepRecorder final : public StepRecorder {
 public:
  void StepStarted(Step) override {}
  void StepEnded(Step, const Error&) override {}
  void Deployment(DeploymentOutcome) override {}
};

}  // namespace plovet::manager
