/*
 * Runs measure, score and report passes from one loop that waits on a stop signal, a ticker and a
 * one-place trigger queue. Triggers from other threads only put their flags in the queue; the
 * loop's thread takes them out and runs the pass, as it does for ticks. Both paths end in
 * ProcessScoring, which compares the new data with the last reported data under a mutex and
 * reports on a difference. StartLoop must come before LoopStep and EndLoop, because it creates the
 * ticker and the select they use.
 */
#include "scoring/gardix.h"

#include <algorithm>
#include <cctype>

#include "scoring/sysinfo_collector.h"

namespace plovet::scoring {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// A missing logger, collector or chooser gets a default here. The timers and both clients have
// none and are used unchecked, so the caller must supply them.
Gardix::Gardix(Duration interval, bool enabled, GardixDeps deps)
    : metricCollectingInterval(interval),
      logger(deps.logger ? std::move(deps.logger) : log::Logger::Discard()),
      timers_(std::move(deps.timers)),
      sysInfoCollector(deps.sysInfoCollector ? std::move(deps.sysInfoCollector)
                                             : std::make_shared<SysInfoCollector>()),
      scoreClient_(std::move(deps.scoreClient)),
      wkrClient(std::move(deps.wkrClient)),
      platform_(std::move(deps.platform)),
      chooser_(deps.chooser ? std::move(deps.chooser) : loop::Select::RandomChooser()),
      gardixEnabled(enabled ? 1 : 0) {}

// The ticker is null when the loop was never started.
Gardix::~Gardix() {
  if (ticker_) ticker_->Stop();
}

bool Gardix::CheckGardix(bool cloud) const {
  if (!cloud) {
    logger->Info("ScoringLoopScoringLoop: Gardix scoring is disabled for on-prem installations");
    return true;
  }
  // Case is ignored, so "Windows" and "windows" both pass.
  if (Lower(platform_) != "windows") {
    logger->Info("ScoringLoopScoringLoop: Gardix scoring is disabled (unsupported platform)",
                 {log::Str("platform", platform_)});
    return true;
  }
  return false;
}

void Gardix::ScoringLoop(loop::StopSignal& ctx) {
  StartLoop(ctx);
  while (LoopStep(true) != StepOutcome::Stopped) {
  }
  EndLoop();
}

void Gardix::StartLoop(loop::StopSignal& ctx) {
  ticker_ = std::make_unique<loop::Ticker>(*timers_, metricCollectingInterval);
  // The first pass comes at once. The put never waits, so it needs no task of its own.
  TriggerMetricsCollection(true, false);
  // Built after the ticker, whose channel it listens on. The handlers capture `this`, so the
  // object must stay where it is.
  select_ = std::make_unique<loop::Select>(chooser_);
  select_->On(ctx, [this] { stepStop_ = true; })
      .On(ticker_->C(), [this] { onTick(); })
      .On(metricCollectingChan, [this](CollectionParams params) { onTrigger(params); });
}

// The flag is cleared first, then set by the stop handler if that source was picked, so the result
// describes this step alone.
Gardix::StepOutcome Gardix::LoopStep(bool wait) {
  stepStop_ = false;
  if (wait) {
    select_->Wait();
  } else if (!select_->Poll()) {
    return StepOutcome::Idle;
  }
  return stepStop_ ? StepOutcome::Stopped : StepOutcome::Ran;
}

void Gardix::EndLoop() {
  logger->Info("ScoringLoop: Closing");
  ticker_->Stop();
}

void Gardix::onTick() {
  if (Error err = ProcessScoring(false, false)) {
    logger->Error("ScoringLoop: Error while Gardix scoring by timer", {log::Err(err)});
  }
}

// A failed pass returns before the reset, so the tick already due keeps its time. With a 10 s
// period, a good trigger at 6 s moves the next tick from 10 s to 16 s.
void Gardix::onTrigger(CollectionParams params) {
  if (Error err = ProcessScoring(params.RetryOnError, params.VerboseLog)) {
    logger->Error("ScoringLoop: Error while Gardix scoring", {log::Err(err)});
    return;
  }
  // The next timed pass comes a full period after this one.
  ticker_->Reset(metricCollectingInterval);
}

void Gardix::TriggerMetricsCollection(bool retryOnError, bool verboseLog) {
  if (!GardixEnabled()) return;
  // The place is free again once the loop takes the trigger, so one more can wait while a pass
  // runs.
  if (!metricCollectingChan.TryPut(CollectionParams{retryOnError, verboseLog})) {
    logger->Info("Metric collection skipped because other one already in progress");
  }
}

Error Gardix::ProcessScoring(bool retryOnError, bool verboseLog) {
  std::lock_guard lock(scoringCacheMux);
  logger->Info("ScoringLoop: Starting Gardix data collection");
  model::CollectionDataResult metrics = sysInfoCollector->CollectData(model::CollectionRules{});
  // The records encode to JSON without failure, so the encoding steps have no error of their own.
  const std::string metricsJSON = metrics.MarshalJSON();
  if (verboseLog) {
    logger->Info("ProcessScoring: Metrics collected", {log::Str("metrics", metricsJSON)});
  } else {
    logger->Debug("ProcessScoring: Metrics collected", {log::Str("metrics", metricsJSON)});
  }

  auto score = scoreClient_->GetScoreForMetrics(metrics, retryOnError);
  if (!score) {
    return Error::Wrap("ProcessScoring: Could not get Score from cvss-service: " + score.error().message(),
                       score.error());
  }
  logger->Debug("ProcessScoring: Score received from CVSS-Service", {log::Str("score", score->MarshalJSON())});

  model::GardixData data{std::move(metrics), std::move(*score)};
  // The cache is empty until the first successful report, so that pass cannot be skipped.
  if (scoringCache && scoringCache->IsEqual(data)) {
    logger->Debug("ProcessScoring: Skipped score reporting. Same data.");
    return {};
  }
  auto resource = wkrClient->GetWKRResource(false);
  if (!resource) return Error::Wrap("cannot get device ID: " + resource.error().message(), resource.error());
  if (Error err = scoreClient_->ReportProtectionScore(data, resource->ID)) {
    return Error::Wrap("ProcessScoring: Error while reporting protection score: " + err.message(), err);
  }
  // Stored after the report succeeds, so a failed pass leaves the old value and the next one tries
  // again.
  scoringCache = std::move(data);
  return {};
}

std::unique_ptr<Gardix> NewGardix(Duration metricCollectingInterval, bool enabled,
                                  std::shared_ptr<const log::Logger> logger,
                                  const std::shared_ptr<gateways::RetryableTransport>& transport,
                                  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient, bool forceCloudPOLM,
                                  std::shared_ptr<loop::Timers> timers) {
  GardixDeps deps;
  deps.logger = logger;
  deps.timers = std::move(timers);
  deps.sysInfoCollector = std::make_shared<SysInfoCollector>();
  deps.scoreClient =
      std::make_shared<gateways::gardix::Client>(transport->WithRetryableCodes({502, 409}), logger, forceCloudPOLM);
  deps.wkrClient = std::move(wkrClient);
  return std::make_unique<Gardix>(metricCollectingInterval, enabled, std::move(deps));
}

}  // namespace plovet::scoring
