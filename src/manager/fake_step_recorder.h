/*
 * Keeps step notices and deployment outcomes in two separate lists, which a test empties by taking
 * them. One mutex guards both, so notices may arrive from other threads while the test takes. How
 * an event was ordered against an outcome is not kept.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/step_recorder.h"

namespace plovet::manager::testing {

// FakeStepRecorder keeps what it heard as texts: "start pull", "end pull", "end pull: <error>", and
// the deployment outcomes in order.
class FakeStepRecorder final : public StepRecorder {
 public:
  void StepStarted(Step step) override { add(events_, std::string("start ") + StepName(step)); }
  void StepEnded(Step step, const Error& err) override {
    add(events_, std::string("end ") + StepName(step) + (err ? ": " + err.message() : ""));
  }
  void Deployment(DeploymentOutcome outcome) override {
    std::lock_guard lock(mu_);
    outcomes_.push_back(outcome);
  }
  std::vector<std::string> TakeEvents() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  std::vector<DeploymentOutcome> TakeOutcomes() {
    std::lock_guard lock(mu_);
    return std::exchange(outcomes_, {});
  }

 private:
  // `to` has to be a list that mu_ guards, since the lock is taken here and not by the caller.
  void add(std::vector<std::string>& to, std::string text) {
    std::lock_guard lock(mu_);
    to.push_back(std::move(text));
  }

  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<DeploymentOutcome> outcomes_;
};

}  // namespace plovet::manager::testing
