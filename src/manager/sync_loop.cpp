#include <string>
#include <utility>

#include "base/duration.h"
#include "manager/manager.h"
#include "manager/service_code.h"
#include "model/erro.h"

namespace plovet::manager {

namespace {

// The agent core's routing failure as it reaches the loop: recognised by the end of the text,
// since the error comes back through several layers that each prefix their context.
bool isUnknownProxyRoute(const Error& err) {
  static const Error kUnknownProxyRoute("unknown proxy route");
  return erro::Is(err, kUnknownProxyRoute);
}

bool contains(const Error& err, std::string_view text) { return err.message().find(text) != std::string::npos; }

// The error of a step with the loop's context in front of its text.
Error flattened(std::string_view context, const Error& err) {
  // The context goes in front because isUnknownProxyRoute looks at the end of the text. Only the
  // text is carried over, not the error value itself.
  return Error(std::string(context) + err.message());
}

}  // namespace

void Manager::ProcessSyncLoop(loop::StopSignal& ctx) {
  StartLoop(ctx);
  while (LoopStep(true) != StepOutcome::Stopped) {
  }
  EndLoop();
}

void Manager::StartLoop(loop::StopSignal& ctx) {
  // From here on the watchdog is fed by this thread's progress and by the tick the idle loop takes,
  // so the start-up work below, like every piece of a step, must end within the watchdog's time.
  watchdog_ = std::make_unique<loop::WatchdogFeed>(*timers_, keepAlive_);
  syncStateTicker = std::make_unique<loop::Ticker>(*timers_, pullInterval);
  deployStateTicker = std::make_unique<loop::Ticker>(*timers_, pushInterval);
  reportStatusTicker = std::make_unique<loop::Ticker>(*timers_, reportInterval);

  steps_->PrepareLoop();
  requestFirstPull();

  select_ = std::make_unique<loop::Select>(chooser_);
  select_->On(syncChan, [this] { stepError_ = handleSyncPull(); })
      .On(syncStateTicker->C(),
          [this] {
            if (pullHeldBack()) return;
            logger->Debug("Starting pull by timer");
            if (Error err = steps_->SyncPolicyStateWithPOLM()) {
              stepError_ = flattened("syncing policy states by timer: ", err);
              // A pull that ended on an asked wait runs again once the wait is over.
              pullHeldBack();
            }
          })
      .On(deployStateTicker->C(),
          [this] {
            if (Error err = steps_->DeployPolicyStateToUnits()) stepError_ = flattened("deploying policy states: ", err);
          })
      .On(reportStatusTicker->C(),
          [this] {
            logger->Debug("Starting reporting deployment status by timer");
            if (Error err = steps_->Report()) stepError_ = flattened("reporting deployment status by timer: ", err);
          })
      .On(reportChan, [this] { stepError_ = handleReport(); })
      .On(reportAppChan,
          [this](std::string applicationID) {
            logger->Info("Starting reporting application status by trigger");
            if (Error err = steps_->ReportApp(applicationID)) {
              stepError_ = flattened("reporting application status by external call: ", err);
            }
          })
      .On(runNowChan, [this](runHandlerParams request) { handleRun(std::move(request)); })
      .On(invalidateFeaturesChan, [this] { steps_->InvalidateInstalledFeatures(); })
      .On(featuresUpdatedChan, [this](updateFeaturesParams params) { handleFeaturesUpdated(params); })
      .On(ctx, [this] { stepStop_ = true; });
  watchdog_->AttachTo(*select_);
}

Manager::StepOutcome Manager::LoopStep(bool wait) {
  stepError_ = Error();
  stepStop_ = false;
  if (wait) {
    select_->Wait();
  } else if (!select_->Poll()) {
    return StepOutcome::Idle;
  }
  if (stepError_) handleSyncErrors(stepError_);
  progress();
  return stepStop_ ? StepOutcome::Stopped : StepOutcome::Ran;
}

void Manager::EndLoop() {
  syncStateTicker->Stop();
  deployStateTicker->Stop();
  reportStatusTicker->Stop();
  watchdog_->Stop();
  loopEnded_.Stop();
}

Error Manager::handleSyncPull() {
  if (pullHeldBack()) return {};
  logger->Info("Starting pull by POLM call");
  Error err = steps_->SyncPolicyStateWithPOLM();
  if (!err) {
    syncTryCount = 0;
    // The next timed pull comes a full period after this one.
    syncStateTicker->Reset(pullInterval);
    return {};
  }
  // A pull that ended on an asked wait runs again once the wait is over.
  pullHeldBack();
  if (contains(err, "NETWORK_UNAVAILABLE")) {
    if (Error retryErr = manageNetworkUnavailable()) {
      return Error::Wrap(
          "syncing policy states by external call. " + retryErr.message() + ". " + err.message(),
          Error::Join({retryErr, err}));
    }
  }
  return Error::Wrap("syncing policy states by external call. " + err.message(), err);
}

Error Manager::handleReport() {
  logger->Info("Starting reporting deployment status by trigger");
  Error err = steps_->Report();
  if (err) return flattened("reporting deployment status by external call: ", err);
  // Moved only after a success; a failed report leaves the ticker on its old schedule.
  reportStatusTicker->Reset(reportInterval);
  return {};
}

void Manager::handleRun(runHandlerParams request) {
  Error err = steps_->Run(request.params);
  // The answer queue holds one value, so the loop never waits for the requester.
  request.finishChan->TryPut(std::move(err));
}

void Manager::handleFeaturesUpdated(const updateFeaturesParams& params) {
  // The failure ends here in the log and never reaches handleSyncErrors, so it cannot lead to a
  // revocation.
  if (Error err = steps_->FeatureSetUpdated(params.availableFeatures, params.erroneousFeatures)) {
    logger->Error("featureSetUpdated error", {log::Err(err)});
  }
}

Error Manager::manageNetworkUnavailable() {
  // Checked before the intervals are indexed. With three intervals, the first three failures in a
  // row each queue a retry, and the fourth returns this error.
  if (syncTryCount >= syncBackoffIntervals.size()) return Error("max retries reached for Network Unavailable");
  const Duration delay = syncBackoffIntervals[syncTryCount];
  logger->Debug("[manageNetworkUnavailable] Network unavailable.", {log::Str("retry in", FormatDuration(delay))});
  // Queues a pull through syncChan instead of running it from the timer, so it takes its turn in
  // the loop like any other.
  delayed_.After(delay, [this] { TriggerStateSync(); });
  ++syncTryCount;
  return {};
}

void Manager::markAllForRevoke() {
  if (Error err = steps_->MarkAllApplicationsForRevoke()) {
    logger->Error("Got error while marking all policies for revoke", {log::Err(err)});
  }
}

void Manager::handleSyncErrors(const Error& err) {
  // An unknown route alone does not prove that the installation is gone, so the cloud is asked.
  // Only a clear answer that it is not registered leads to revoking; a failed query or a positive
  // answer is just logged.
  if (isUnknownProxyRoute(err)) {
    Result<bool> registered = orvaneClient->InstallationIsRegisteredInCloud();
    if (!registered) {
      logger->Error("Get UNKNOWN_ROUTE, but failed to get installation registration status",
                    {log::Err(registered.error())});
      return;
    }
    if (*registered) {
      logger->Error("Got UNKNOWN_ROUTE, but orvane still registered in cloud");
      return;
    }
    markAllForRevoke();
    return;
  }
  // This code needs no second question: everything is marked for revocation, and the error is
  // logged as well.
  if (CarriesServiceCode(err, "TenantDeleted")) markAllForRevoke();
  logger->Error("Got error while syncing policy states", {log::Err(err)});
}

}  // namespace plovet::manager
