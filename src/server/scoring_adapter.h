#pragma once

#include <memory>

#include "scoring/gardix.h"
#include "server/parts.h"

namespace plovet::server {

// ScoringAdapter offers the protection scoring loop to the start-up and the local API. Safe from
// any thread, as the loop's trigger and flag are; ScoringLoop runs on the thread that calls it.
class ScoringAdapter final : public Scoring {
 public:
  explicit ScoringAdapter(std::shared_ptr<scoring::Gardix> gardix) : gardix_(std::move(gardix)) {}

  bool CheckGardix(bool cloud) override { return gardix_->CheckGardix(cloud); }
  bool GardixEnabled() const override { return gardix_->GardixEnabled(); }
  void SetGardixEnabled(bool enabled) override { gardix_->SetGardixEnabled(enabled); }
  void ScoringLoop(loop::StopSignal& ctx) override { gardix_->ScoringLoop(ctx); }
  void TriggerMetricsCollection(bool retryOnError, bool verboseLog) override {
    gardix_->TriggerMetricsCollection(retryOnError, verboseLog);
  }

 private:
  std::shared_ptr<scoring::Gardix> gardix_;
};

}  // namespace plovet::server
