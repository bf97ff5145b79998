#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "gateways/gardix/client.h"
#include "gateways/transport.h"
#include "gateways/wkr/client.h"
#include "log/logger.h"
#include "loop/queue.h"
#include "loop/select.h"
#include "loop/stop_signal.h"
#include "loop/ticker.h"
#include "loop/timers.h"
#include "model/protection_score.h"
#include "scoring/collector.h"

namespace plovet::scoring {

// The platform the program was built for.
inline constexpr char kBuildPlatform[] = "linux";

// What a trigger asks of the next scoring pass.
struct CollectionParams {
  bool RetryOnError = false;  // ask the scoring service with retries
  bool VerboseLog = false;    // log the measurements at Info instead of Debug
};

// The collaborators of the scoring loop.
struct GardixDeps {
  std::shared_ptr<const log::Logger> logger;
  std::shared_ptr<loop::Timers> timers;
  std::shared_ptr<Collector> sysInfoCollector;
  std::shared_ptr<gateways::gardix::ScoreClient> scoreClient;
  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient;
  // The platform the decision in CheckGardix looks at.
  std::string platform = kBuildPlatform;
  // How the loop picks among ready sources; random when empty.
  loop::Select::Chooser chooser;
};

// Gardix is the protection scoring loop: it measures the machine, has the scoring service turn the
// measurements into a score, and writes the score to the machine's resource when the score or the
// measurements changed since the last report. It runs on a timer and on triggers.
// ScoringLoop (or StartLoop/LoopStep/EndLoop) runs on one thread; TriggerMetricsCollection,
// GardixEnabled and SetGardixEnabled may be called from any thread and never wait; passes are
// serialised by scoringCacheMux.
class Gardix {
 public:
  Gardix(Duration metricCollectingInterval, bool enabled, GardixDeps deps);
  Gardix(const Gardix&) = delete;
  Gardix& operator=(const Gardix&) = delete;
  ~Gardix();

  // True when scoring must stay off: the registration is not a cloud one, or the platform is not
  // Windows. On this platform it is always true.
  bool CheckGardix(bool cloud) const;
  // Runs until `ctx` stops; the first pass comes at once.
  void ScoringLoop(loop::StopSignal& ctx);
  // Asks for a pass without waiting; does nothing while scoring is off. A trigger that finds one
  // already waiting is dropped.
  void TriggerMetricsCollection(bool retryOnError, bool verboseLog);
  // One pass: measure, score, and report when changed.
  Error ProcessScoring(bool retryOnError, bool verboseLog);

  bool GardixEnabled() const { return gardixEnabled.load() != 0; }
  void SetGardixEnabled(bool enabled) { gardixEnabled.store(enabled ? 1 : 0); }

  // The loop in steps, for tests that drive it on their own thread: StartLoop once, then
  // LoopStep (waiting, or Idle when nothing is ready) until Stopped, then EndLoop.
  enum class StepOutcome { Idle, Ran, Stopped };
  void StartLoop(loop::StopSignal& ctx);
  StepOutcome LoopStep(bool wait);
  void EndLoop();

 private:
  void onTick();
  void onTrigger(CollectionParams params);

  const Duration metricCollectingInterval;
  loop::Queue<CollectionParams> metricCollectingChan{1};
  std::shared_ptr<const log::Logger> logger;
  std::shared_ptr<loop::Timers> timers_;
  std::shared_ptr<Collector> sysInfoCollector;
  std::shared_ptr<gateways::gardix::ScoreClient> scoreClient_;
  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient;
  const std::string platform_;
  loop::Select::Chooser chooser_;
  std::mutex scoringCacheMux;
  std::optional<model::GardixData> scoringCache;  // guarded by scoringCacheMux
  std::atomic<int32_t> gardixEnabled;

  // Loop state, touched only by the loop's thread.
  std::unique_ptr<loop::Ticker> ticker_;
  std::unique_ptr<loop::Select> select_;
  bool stepStop_ = false;
};

// The scoring loop as the service assembles it: the score gateway on `transport` derived with the
// extra retryable codes 502 and 409, the resource gateway `wkrClient`, and this platform's collector.
std::unique_ptr<Gardix> NewGardix(Duration metricCollectingInterval, bool enabled,
                                  std::shared_ptr<const log::Logger> logger,
                                  const std::shared_ptr<gateways::RetryableTransport>& transport,
                                  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient, bool forceCloudPOLM,
                                  std::shared_ptr<loop::Timers> timers);

}  // namespace plovet::scoring
