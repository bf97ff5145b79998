#pragma once

#include <atomic>
#include <memory>

#include "log/logger.h"
#include "server/parts.h"

namespace plovet::server {

// ScoringSwitch decides whether protection scoring runs and holds its on/off flag. Scoring needs a
// cloud registration and the Windows platform; this service is built for Linux, so the decision
// after the registration always turns it off and no scoring pass ever runs here. Safe from any
// thread (the flag is atomic).
class ScoringSwitch final : public Scoring {
 public:
  ScoringSwitch(bool gardixEnabled, std::shared_ptr<const log::Logger> logger);

  bool CheckGardix(bool cloud) override;
  bool GardixEnabled() const override { return gardixEnabled_.load() != 0; }
  void SetGardixEnabled(bool enabled) override { gardixEnabled_ = enabled ? 1 : 0; }
  // Never started on this platform; returns at once.
  void ScoringLoop(loop::StopSignal& ctx) override;
  // Scoring is off on this platform once the registration is known, and no request reaches a
  // handler before that: nothing to collect.
  void TriggerMetricsCollection(bool retryOnError, bool verboseLog) override;

 private:
  std::atomic<int32_t> gardixEnabled_;
  std::shared_ptr<const log::Logger> logger_;
};

// The platform the program was built for.
inline constexpr char kBuildPlatform[] = "linux";

}  // namespace plovet::server
