/*
 * Wires the manager together and lets other threads hand work to the one thread that runs
 * ProcessSyncLoop. The constructor layers its parts, with storage behind a write counter and the
 * steps behind a recorder if there is one. After that, requests reach the loop through queues:
 * triggers are dropped when their queue is full, feature changes wait for room, and RunNow also
 * waits for the loop's answer. loopEnded_ releases callers that still wait when the loop is gone.
 */
#include "manager/manager.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/duration.h"
#include "manager/manager_feature_operations.h"
#include "manager/manager_steps.h"
#include "manager/recorded_steps.h"

namespace plovet::manager {

namespace {

constexpr char kNoPolicyID[] = "00000000-0000-0000-0000-000000000000";

}  // namespace

// Logger, random source, chooser and clock get a default when they are not given. Timers have
// none: delayed_ dereferences them during initialization, so they must not be null.
Manager::Manager(ManagerDeps deps, ManagerSettings settings)
    : steps_(std::move(deps.steps)),
      orvaneClient(std::move(deps.orvaneClient)),
      logger(deps.logger != nullptr ? std::move(deps.logger) : log::Logger::Discard()),
      timers_(std::move(deps.timers)),
      syncBackoffIntervals(std::move(settings.syncBackoffIntervals)),
      deployBackoffIntervals(std::move(settings.deployBackoffIntervals)),
      pullInterval(settings.pullInterval),
      pushInterval(settings.pushInterval),
      reportInterval(settings.reportInterval),
      delayToRevoke(settings.delayToRevoke),
      pullSplay_(settings.pullSplay),
      random_(deps.random != nullptr ? std::move(deps.random) : std::make_shared<SystemRandom>()),
      pullHold_(std::move(deps.pullHold)),
      pauseBan_(std::move(deps.pauseBan)),
      reportPolicies(settings.reportPolicies.begin(), settings.reportPolicies.end()),
      singleTryPolicies(settings.singleTryPolicies.begin(), settings.singleTryPolicies.end()),
      policyMapping(std::move(settings.policyMapping)),
      chooser_(deps.chooser ? std::move(deps.chooser) : loop::Select::RandomChooser()),
      delayed_(*timers_) {
  // Every write is counted, so that the steps' records and the metrics tell a storage that fails
  // while the rules go on past the rows they cannot write.
  writes_ = std::make_shared<storage::CountedWrites>(std::move(deps.storage));
  // Set before dependencySync_ is built below, so that its writes go through the counter too.
  storage = writes_;
  polmClient = std::move(deps.polmClient);
  unitsClient = std::move(deps.unitsClient);
  wkrClient = std::move(deps.wkrClient);
  featureOps_ = std::move(deps.featureOps);
  dependencyReleaser_ = std::move(deps.dependencyReleaser);
  clock_ = deps.clock != nullptr ? std::move(deps.clock) : std::make_shared<SystemClock>();
  schedClient = std::move(deps.schedClient);
  updateClient = std::move(deps.updateClient);
  dependencyCachers = std::move(deps.dependencyCachers);
  keepAlive_ = deps.keepAlive != nullptr ? std::move(deps.keepAlive)
                                         : std::make_shared<loop::KeepAlive>(timers_, std::move(deps.notifier));
  dependencySync_ = std::make_unique<::plovet::deps::DependencySync>(dependencyCachers, storage, logger);
  // The manager's own feature management and dependency caches serve the push unless others are
  // injected; without an update controller or cachers there is nothing to serve it with.
  if (updateClient != nullptr || !dependencyCachers.empty()) {
    // One object can fill both roles, each decided on its own. With cachers but no update
    // controller, it becomes the dependency releaser while featureOps_ stays as injected, possibly
    // null.
    auto own = std::make_shared<ManagerFeatureOperations>(*this);
    if (featureOps_ == nullptr && updateClient != nullptr) featureOps_ = own;
    if (dependencyReleaser_ == nullptr && !dependencyCachers.empty()) dependencyReleaser_ = own;
  }
  // Without injected steps the loop runs the manager's own operations.
  if (steps_ == nullptr) steps_ = std::make_shared<ManagerSteps>(*this);
  pushLedger_ = std::move(deps.pushLedger);
  std::shared_ptr<StepRecorder> recorder = std::move(deps.recorder);
  // The history recorder wraps the given recorder, which may be null, and takes its place, so one
  // chain of notices serves both.
  if (deps.history != nullptr) {
    history_ = std::make_shared<HistoryRecorder>(std::move(recorder), std::move(deps.history));
    recorder = history_;
  }
  if (recorder != nullptr) {
    recorder_ = std::move(recorder);
    // Wrapping comes after steps_ has its final value, so injected steps and the manager's own are
    // recorded alike.
    steps_ = std::make_shared<RecordedSteps>(steps_, recorder_);
  } else {
    // Keeps recorder_ non-null, while steps_ stays unwrapped.
    recorder_ = std::make_shared<NoStepRecorder>();
  }
}

Manager::~Manager() {
  // The loop is joined first, while the members it uses still exist. delayed_ is closed next
  // because its callbacks hold this and put into syncChan.
  Stop();
  delayed_.Close();
}

// Going through steps_ instead of the manager's own operation lets a recorder see this push as a
// step.
Error Manager::DeployPolicyStateToUnitsAsStep() { return steps_->DeployPolicyStateToUnits(); }

void Manager::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { ProcessSyncLoop(stop_); });
}

void Manager::Stop() {
  // The signal must come before the join, which would otherwise wait for a loop that nobody told
  // to end. A repeated call finds no joinable thread, so the destructor may follow an explicit
  // Stop. The loop's own thread must not call this, as it cannot join itself.
  stop_.Stop();
  if (thread_.joinable()) thread_.join();
}

void Manager::TriggerStateSync() {
  // Never waits: a sync that is already queued will do this one's work as well.
  if (!syncChan.TryPut(true)) logger->Info("TriggerStateSync skipped because it's scheduled already");
}

void Manager::ReportNow() {
  if (!reportChan.TryPut({})) logger->Info("ReportNow skipped because it's scheduled already");
}

void Manager::ReportAppNow(const std::string& applicationID) {
  if (!reportAppChan.TryPut(applicationID)) logger->Info("RunAppNow skipped because it's scheduled already");
}

// Blocks the caller until the loop answers or ends. An empty error can mean that the run
// succeeded, that it was skipped because another request was queued, or that the policy id was all
// zeros.
Error Manager::RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs,
                      const std::string& tag, const std::string& state, const std::string& arg,
                      const std::string& sessionName, const std::string& sessionLogin) {
  if (policyID == kNoPolicyID) return {};
  // Shared with the request, so it outlives whichever side finishes first. Its one slot lets the
  // loop leave an answer even if the caller is not waiting yet.
  auto finishChan = std::make_shared<loop::Queue<Error>>(1);
  runHandlerParams request{runNowParams{policyID, contextIDs, tag, state, arg, sessionName, sessionLogin},
                           finishChan};
  if (!runNowChan.TryPut(std::move(request))) {
    logger->Info("RunNow skipped because it's scheduled already");
    return {};
  }
  // A loop that ends before it answers would leave the requester waiting for ever.
  Error result;
  // Needed beside result, because an empty Error is also the answer of a successful run.
  bool answered = false;
  loop::Select wait;
  // When both sources are ready, the wait may pick loopEnded_ while an answer sits in the queue.
  // answered then stays false and the queue is looked at once more below.
  wait.On(*finishChan, [&](Error err) {
        result = std::move(err);
        answered = true;
      })
      .On(loopEnded_, [] {});
  wait.Wait();
  if (answered) return result;
  // The loop may have answered just before it ended.
  if (std::optional<Error> late = finishChan->TryTake()) return *late;
  return Error("run request not handled: the synchronization loop has stopped");
}

bool Manager::InvalidateFeatures(loop::StopSignal* cancel) {
  // loopEnded_ is among the stop signals because a full queue gets no more room once the loop has
  // ended.
  return invalidateFeaturesChan.Put({}, {cancel, &loopEnded_});
}

bool Manager::UpdateFeatures(updateFeaturesParams params, loop::StopSignal* cancel) {
  return featuresUpdatedChan.Put(std::move(params), {cancel, &loopEnded_});
}

void Manager::RetrySyncAppAfterDelay() {
  logger->Debug(fmt::format("Sync Applications delayed to be reexecuted in {}", FormatDuration(delayToRevoke)));
  // Waits for room instead of giving up like TriggerStateSync, so the delayed retry is not lost to
  // a full queue.
  delayed_.After(delayToRevoke, [this] { syncChan.PutWhenRoom(true); });
}

}  // namespace plovet::manager
