#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/polm/client.h"
#include "gateways/units/client.h"
#include "gateways/units/errors.h"
#include "history/fake_history_sink.h"
#include "log/logger.h"
#include "loop/fake_service_notifier.h"
#include "loop/fake_timers.h"
#include "manager/fake_loop_steps.h"
#include "manager/fake_step_recorder.h"
#include "manager/fake_scheduling.h"
#include "manager/fake_storage.h"
#include "manager/manager.h"
#include "manager/push_support.h"
#include "testing/fakes.h"

namespace plovet::manager::pushtest {

// FakeUnits records every Deploy ("<context> <state>") and answers with queued errors per context
// (success once the queue is empty).
class FakeUnits final : public gateways::units::UnitsClient {
 public:
  // The call is recorded before an answer is picked, so failed attempts show up in `calls` too.
  // Answers are used up front first: after Answer("c", err, 2) the first two deployments of "c"
  // fail and the third succeeds.
  Error Deploy(const std::string& contextID, const model::Policy&, model::ApplicationStatus status) override {
    std::lock_guard lock(mu_);
    calls.push_back(contextID + " " + model::String(status));
    auto& queued = answers[contextID];
    if (queued.empty()) return {};
    Error err = queued.front();
    queued.pop_front();
    return err;
  }
  // Fails instead of pretending to succeed, so a push that came to depend on this call would show
  // it.
  Error Run(const model::Policy&, const std::vector<std::string>&, const std::string&, const std::string&,
            const std::string&, const std::string&, const std::string&) override {
    return Error("not used");
  }
  Result<std::vector<std::string>> Schedules(const model::Application&, const model::Policy&,
                                             const std::string&) override {
    return Fail(Error("not used"));
  }
  // Succeeds unless `validationErrors` names the context.
  Error Validate(const model::Application& app, const model::Policy&) override {
    std::lock_guard lock(mu_);
    // Goes into the same list as the deployments, so a test sees the order of both kinds, for
    // example "c validate" before "c adding".
    calls.push_back(app.ContextID + " validate");
    auto it = validationErrors.find(app.ContextID);
    return it != validationErrors.end() ? it->second : Error();
  }
  // Keyed by context. Unlike a queued answer, an entry is not used up: it fails each validation
  // until the test erases it. Tests write it without the lock, so set it before the push starts.
  std::map<std::string, Error> validationErrors;

  // Appends behind answers still queued for the context. An empty Error takes a place in the queue
  // and counts as one success.
  void Answer(const std::string& contextID, Error err, int times = 1) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < times; ++i) answers[contextID].push_back(err);
  }
  // Empties the list, so the next Take shows only the calls made since this one. Queued answers
  // stay.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls;
  std::map<std::string, std::deque<Error>> answers;
};

// What the units gateway returns for each kind of refusal.
inline Error Rejected() {
  return Error::Wrap("deploy error. Policy was rejected by unit, Response: bad. uri: /u/deployment",
                     gateways::units::NewPolicyRejected(Error("deploy error. Policy was rejected by unit, Response: bad")));
}
// A refusal that carries the unit's answer, as the gateway returns it.
inline Error RefusedWith(const std::string& body) {
  const std::string text = "deploy error. Policy was rejected by unit, Response: " + body;
  return Error::Wrap(text + ". uri: /u/deployment",
                     gateways::units::NewPolicyRejected(gateways::units::NewUnitReplyError(text, 400, body)));
}
inline Error Unavailable() {
  return gateways::units::NewUnitUnavailable(Error("unit endpoint not found (404). uri: /u/deployment. Response: "));
}
inline Error Broken() { return Error("got 500 while deploying policy to /u/deployment. Response: boom"); }

// One report as the policy manager received it.
struct Patch {
  // PatchApplications fills this struct by position, so the order of the fields must match the
  // braces there.
  std::string contextID;
  model::ApplicationStatus state;
  int64_t sequenceID;
  std::optional<Time> nextRunTime;
  std::vector<errors::Error> errors;
};

// FakePolm records reports and fails those of the contexts a test names.
class FakePolm final : public gateways::polm::PolicyManagerClient {
 public:
  Result<std::vector<model::Application>> ListApplications() override { return Fail(Error("not used")); }
  Result<std::vector<model::Application>> ListApplicationsForPolicy(const std::string&,
                                                                    const std::vector<std::string>&) override {
    return Fail(Error("not used"));
  }
  Result<std::map<std::string, model::Policy>> GetPolicies(const std::vector<std::string>&) override {
    return Fail(Error("not used"));
  }
  // A refused context returns before anything is stored, so `patches` holds accepted reports only.
  Error PatchApplications(const std::string& contextID, const std::string&, model::ApplicationStatus status,
                          int64_t sequenceID, const std::optional<Time>& nextRunTime,
                          const std::vector<errors::Error>& errs) override {
    std::lock_guard lock(mu_);
    if (refused.contains(contextID)) return Error("got 500 while reporting status. Response: down");
    patches.push_back({contextID, status, sequenceID, nextRunTime, errs});
    return {};
  }
  // A context stays refused until the test erases it.
  std::set<std::string> refused;
  std::vector<Patch> patches;

 private:
  std::mutex mu_;
};

// FakeFeatures: the features in `known` are there; others are missing. Records the requests.
class FakeFeatures final : public FeatureOperations {
 public:
  // Returns a copy, so a later change to `lists` shows only at the next call.
  FeatureLists Lists() const override { return lists; }
  // Only records the request; the pending flag in `lists` stays as the test set it.
  void InvalidateInstalledFeatures() override { calls.push_back("invalidate"); }
  Error DeduceInstalledFeaturesFromPolicies() override {
    calls.push_back("deduce");
    return deduceError;
  }
  // Keeps order and duplicates of `required`. With "D" available, {"C", "D"} gives {"C"}.
  std::vector<std::string> FeaturesToInstall(const std::vector<std::string>& required) override {
    std::vector<std::string> missing;
    for (const auto& f : required) {
      if (std::find(lists.installedFeatures.begin(), lists.installedFeatures.end(), f) == lists.installedFeatures.end() &&
          std::find(lists.availableFeatures.begin(), lists.availableFeatures.end(), f) == lists.availableFeatures.end()) {
        missing.push_back(f);
      }
    }
    return missing;
  }
  // Packs one request into one string, such as "install C D for app-w2 app-w1". The features do
  // not become available by this; a test that wants them there changes `lists`.
  void InstallFeatures(const std::vector<std::string>& features, const std::vector<std::string>& ids) override {
    std::string call = "install";
    for (const auto& f : features) call += " " + f;
    call += " for";
    for (const auto& id : ids) call += " " + id;
    calls.push_back(call);
  }
  void RequestRemoveUnusedFeatures() override { calls.push_back("remove-unused"); }

  FeatureLists lists;
  Error deduceError;
  std::vector<std::string> calls;
};

class FakeReleaser final : public DependencyReleaser {
 public:
  Error EnsureDependenciesDeletion(const model::Policy& policy) override {
    released.push_back(policy.ID);
    return {};
  }
  std::vector<std::string> released;
};

// A manager whose push and report act on fakes, with wall time and loop time that the test moves.
struct PushHarness {
  explicit PushHarness(ManagerSettings s = Settings()) : PushHarness(std::make_shared<FakeStorage>(), std::move(s)) {}
  // `watchdog`: the manager's keep-alive goes to a fake notifier whose watchdog wants one that often.
  PushHarness(std::shared_ptr<FakeStorage> st, ManagerSettings s, Duration watchdog = Duration::zero())
      : storage(std::move(st)) {
    if (watchdog > Duration::zero()) {
      notifier = std::make_shared<loop::FakeServiceNotifier>(watchdog, timers);
      keepAlive = std::make_shared<loop::KeepAlive>(timers, notifier);
    }
    ManagerDeps deps;
    deps.steps = steps;
    deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
    deps.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
    deps.timers = timers;
    deps.storage = storage;
    deps.polmClient = polm;
    deps.unitsClient = units;
    deps.schedClient = scheduling;
    deps.wkrClient = resource;
    deps.featureOps = features;
    deps.dependencyReleaser = releaser;
    deps.clock = clock;
    deps.recorder = recorder;
    deps.pushLedger = ledger;
    deps.pauseBan = pauseBan;
    deps.keepAlive = keepAlive;
    deps.history = history;
    manager = std::make_unique<Manager>(std::move(deps), std::move(s));
  }

  static ManagerSettings Settings() {
    ManagerSettings s;
    s.pullInterval = std::chrono::minutes(10);
    s.pushInterval = std::chrono::minutes(1);
    s.reportInterval = std::chrono::minutes(5);
    // Waits after the first, second and third failure; later failures repeat the last one.
    s.deployBackoffIntervals = {std::chrono::seconds(30), std::chrono::minutes(1), std::chrono::minutes(2)};
    s.reportPolicies = {"type.report"};
    s.singleTryPolicies = {"type.single"};
    s.policyMapping = {{"type.featureonly", {{"", false}}}, {"type.*", {{"/u", false}}}};
    return s;
  }

  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<testing::FakeLoopSteps> steps = std::make_shared<testing::FakeLoopSteps>();
  std::shared_ptr<plovet::testing::FakeClock> clock =
      std::make_shared<plovet::testing::FakeClock>(SystemTime{} + std::chrono::hours(24 * 365 * 50));
  std::shared_ptr<FakeStorage> storage;
  std::shared_ptr<FakePolm> polm = std::make_shared<FakePolm>();
  std::shared_ptr<FakeUnits> units = std::make_shared<FakeUnits>();
  std::shared_ptr<FakeScheduling> scheduling = std::make_shared<FakeScheduling>();
  std::shared_ptr<FakeResource> resource = std::make_shared<FakeResource>();
  std::shared_ptr<FakeFeatures> features = std::make_shared<FakeFeatures>();
  std::shared_ptr<FakeReleaser> releaser = std::make_shared<FakeReleaser>();
  std::shared_ptr<testing::FakeStepRecorder> recorder = std::make_shared<testing::FakeStepRecorder>();
  std::shared_ptr<PushLedger> ledger = std::make_shared<PushLedger>(clock);
  std::shared_ptr<loop::PauseBan> pauseBan = std::make_shared<loop::PauseBan>();
  std::shared_ptr<loop::FakeServiceNotifier> notifier;
  std::shared_ptr<loop::KeepAlive> keepAlive;
  std::shared_ptr<history::FakeHistorySink> history = std::make_shared<history::FakeHistorySink>();
  std::unique_ptr<Manager> manager;
};

// An application of `policyID` for `contextID` (the context also names the application).
inline model::Application App(const std::string& contextID, const std::string& policyID, const std::string& type,
                              model::ApplicationStatus status, bool everDeployed = false) {
  model::Application a;
  // Backoff records, schedules and feature requests use this ID, not the context: context "c"
  // becomes "app-c".
  a.ID = "app-" + contextID;
  a.ContextID = contextID;
  a.PolicyID = policyID;
  a.PolicyType = type;
  a.Enabled = true;
  a.Status = status;
  a.SequenceID = 7;
  a.EverDeployed = everDeployed;
  return a;
}

inline model::Policy Pol(const std::string& id, const std::string& type, std::vector<std::string> features = {}) {
  model::Policy p;
  p.ID = id;
  p.Type = type;
  // Holds the id alone; type and features exist only as fields.
  p.JSON = "{\"id\":\"" + id + "\"}";
  p.Enabled = true;
  p.LSFeatures = std::move(features);
  return p;
}

}  // namespace plovet::manager::pushtest
