/*
 * Computes the deployment pauses and the log file path from settings, and checks a Config before
 * the long-running service uses it. An Error that holds nothing tests false, which is how
 * ValidateForRun runs its checks in turn and returns the first failure.
 */
#include "config/config.h"

#include <limits>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/path.h"
#include "base/quote.h"

namespace plovet::config {

std::vector<Duration> DeployBackoff::Intervals() const {
  if (InitialInterval <= Duration{0}) return {Ceiling};
  std::vector<Duration> out;
  Duration current = InitialInterval;
  constexpr auto kHalfMax = std::numeric_limits<Duration::rep>::max() / 2;
  while (current < Ceiling) {
    out.push_back(current);
    // Doubling past half the maximum would overflow; leaving here still appends Ceiling below, so
    // the list ends with it.
    if (current.count() > kHalfMax) break;
    current *= 2;
  }
  out.push_back(Ceiling);
  return out;
}

std::string GetLogFilepath(const std::string& unitName, const EnvLookup& env) {
  return JoinPath({env("AGENT_UNIT_LOG_DIR"), unitName + ".log"});
}

namespace {

Error RequirePositive(std::string_view key, Duration value) {
  if (value > Duration{0}) return {};
  return Error(fmt::format("invalid config: {} must be a positive duration, got {}", key, FormatDuration(value)));
}

}  // namespace

Error ValidateForRun(const Config& config) {
  if (Error err = RequirePositive("pullInterval", config.PullInterval)) return err;
  if (Error err = RequirePositive("pushInterval", config.PushInterval)) return err;
  if (Error err = RequirePositive("reportInterval", config.ReportInterval)) return err;
  // The metric period may stay 0 when this is off, since its check is skipped.
  if (config.GardixEnabled) {
    if (Error err = RequirePositive("metricCollectingInterval", config.MetricCollectingInterval)) return err;
  }
  if (config.BaseURL.empty() || config.BaseURL[0] != '/') {
    return Error(fmt::format("invalid config: baseUrl must begin with \"/\", got {}", Quote(config.BaseURL)));
  }
  return {};
}

}  // namespace plovet::config
