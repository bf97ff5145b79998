#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "loop/fake_timers.h"
#include "manager/loop_steps.h"
#include "manager/manager.h"

namespace plovet::manager::testing {

// FakeLoopSteps records the steps the loop runs ("pull", "deploy", "report", "report-app <id>",
// "run <policy>", "invalidate", "features", "prepare", "mark") and answers each with the errors a
// test queued for it (none once the queue is empty). A hook per step runs inside the step.
class FakeLoopSteps final : public LoopSteps {
 public:
  Error SyncPolicyStateWithPOLM() override { return Step("pull"); }
  Error DeployPolicyStateToUnits() override { return Step("deploy"); }
  Error Report() override { return Step("report"); }
  Error ReportApp(const std::string& id) override { return Step("report-app", " " + id); }
  Error Run(const runNowParams& params) override { return Step("run", " " + params.policyID); }
  void InvalidateInstalledFeatures() override { Step("invalidate"); }
  Error FeatureSetUpdated(const std::vector<std::string>& available, const std::vector<std::string>& erroneous) override {
    std::string detail;
    for (const auto& f : available) detail += " +" + f;
    for (const auto& f : erroneous) detail += " !" + f;
    return Step("features", detail);
  }
  void PrepareLoop() override { Step("prepare"); }
  Error MarkAllApplicationsForRevoke() override { return Step("mark"); }
  // Handed out once, to the first step that asks after it was set. Test thread only.
  Error TakeShortfall() override { return std::exchange(shortfall, Error()); }
  Error shortfall;

  void Fail(const std::string& step, Error err) {
    std::lock_guard lock(mu_);
    errors_[step].push_back(std::move(err));
  }
  void FailAlways(const std::string& step, Error err) {
    std::lock_guard lock(mu_);
    always_[step] = std::move(err);
  }
  void OnStep(const std::string& step, std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hooks_[step] = std::move(hook);
  }
  // The steps run since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  Error Step(const std::string& step, const std::string& detail = "") {
    std::function<void()> hook;
    Error err;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(step + detail);
      auto& queued = errors_[step];
      if (!queued.empty()) {
        err = queued.front();
        queued.pop_front();
      } else if (auto it = always_.find(step); it != always_.end()) {
        err = it->second;
      }
      if (auto it = hooks_.find(step); it != hooks_.end()) hook = it->second;
    }
    if (hook) hook();
    return err;
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, std::deque<Error>> errors_;
  std::map<std::string, Error> always_;
  std::map<std::string, std::function<void()>> hooks_;
};

// FakeRegistration answers InstallationIsRegisteredInCloud as the test sets it.
class FakeRegistration final : public RegistrationChecker {
 public:
  Result<bool> InstallationIsRegisteredInCloud() override {
    std::lock_guard lock(mu_);
    ++asked;
    return answer;
  }
  void Set(Result<bool> a) {
    std::lock_guard lock(mu_);
    answer = std::move(a);
  }
  int Asked() {
    std::lock_guard lock(mu_);
    return asked;
  }

 private:
  std::mutex mu_;
  Result<bool> answer = true;
  int asked = 0;
};

// The records a MemorySink caught, decoded.
inline std::vector<nlohmann::json> Records(const log::MemorySink& sink) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : sink.Lines()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// The records with the given message.
inline std::vector<nlohmann::json> RecordsWith(const log::MemorySink& sink, const std::string& msg) {
  std::vector<nlohmann::json> out;
  for (auto& r : Records(sink)) {
    if (r.value("msg", "") == msg) out.push_back(r);
  }
  return out;
}

// A manager on fake time with fake steps and a logger into memory; the choice among ready
// sources takes the first in the loop's order unless a test sets another chooser.
struct ManagerHarness {
  explicit ManagerHarness(ManagerSettings s = DefaultSettings(), loop::Select::Chooser chooser = nullptr)
      : manager(ManagerDeps{steps, registration,
                            std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test"),
                            timers, chooser ? chooser : [](std::size_t) { return std::size_t{0}; }},
                std::move(s)) {}
  // The same with the draws of the splay and the policy manager's hold given.
  ManagerHarness(ManagerSettings s, std::shared_ptr<Random> random, std::shared_ptr<PullHoldSource> hold)
      : manager(
            [&] {
              ManagerDeps deps{steps, registration,
                               std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test"),
                               timers, [](std::size_t) { return std::size_t{0}; }};
              deps.random = std::move(random);
              deps.pullHold = std::move(hold);
              return deps;
            }(),
            std::move(s)) {}

  static ManagerSettings DefaultSettings() {
    ManagerSettings s;
    s.pullInterval = std::chrono::minutes(10);
    s.pushInterval = std::chrono::minutes(3);
    s.reportInterval = std::chrono::minutes(5);
    s.delayToRevoke = std::chrono::minutes(2);
    s.syncBackoffIntervals = {std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(60)};
    return s;
  }

  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<FakeLoopSteps> steps = std::make_shared<FakeLoopSteps>();
  std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>();
  Manager manager;
};

}  // namespace plovet::manager::testing
