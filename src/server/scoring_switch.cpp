/*
 * Answers whether scoring must be turned off: true from CheckGardix means off, and the reason is
 * logged. The flag is left alone, so the caller has to follow a true answer with
 * SetGardixEnabled(false), as Server::Run does.
 */
#include "server/scoring_switch.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace plovet::server {

ScoringSwitch::ScoringSwitch(bool gardixEnabled, std::shared_ptr<const log::Logger> logger)
    : gardixEnabled_(gardixEnabled ? 1 : 0), logger_(logger != nullptr ? std::move(logger) : log::Logger::Discard()) {}

bool ScoringSwitch::CheckGardix(bool cloud) {
  if (!cloud) {
    logger_->Info("ScoringLoopScoringLoop: Gardix scoring is disabled for on-prem installations");
    return true;
  }
  std::string platform = kBuildPlatform;
  // The lowered copy serves the comparison; the record keeps the platform's own spelling.
  std::string lower = platform;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower != "windows") {
    logger_->Info("ScoringLoopScoringLoop: Gardix scoring is disabled (unsupported platform)",
                  {log::Str("platform", platform)});
    return true;
  }
  return false;
}

void ScoringSwitch::ScoringLoop(loop::StopSignal&) {
  logger_->Error("ScoringLoop: scoring is not supported on this platform");
}

void ScoringSwitch::TriggerMetricsCollection(bool, bool) {}

}  // namespace plovet::server
