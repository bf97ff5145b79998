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

// One check of the service's start: the keys it reads and the check itself.
struct RunCheck {
  std::vector<std::string_view> keys;
  Error (*check)(const Config&);
};

constexpr int kHighestPort = 65535;

const std::vector<RunCheck>& RunChecks() {
  static const std::vector<RunCheck> checks = {
      {{"pullInterval"}, [](const Config& c) { return RequirePositive("pullInterval", c.PullInterval); }},
      {{"pushInterval"}, [](const Config& c) { return RequirePositive("pushInterval", c.PushInterval); }},
      {{"reportInterval"}, [](const Config& c) { return RequirePositive("reportInterval", c.ReportInterval); }},
      {{"gardixEnabled", "metricCollectingInterval"},
       [](const Config& c) {
         if (!c.GardixEnabled) return Error();
         return RequirePositive("metricCollectingInterval", c.MetricCollectingInterval);
       }},
      {{"baseUrl"},
       [](const Config& c) {
         if (!c.BaseURL.empty() && c.BaseURL[0] == '/') return Error();
         return Error(fmt::format("invalid config: baseUrl must begin with \"/\", got {}", Quote(c.BaseURL)));
       }},
      // Found here rather than when the API starts listening, after the agent core was asked.
      {{"port"},
       [](const Config& c) {
         if (c.Port >= 0 && c.Port <= kHighestPort) return Error();
         return Error(fmt::format("invalid config: port must be from 0 to {} (0 lets the system choose), got {}",
                                  kHighestPort, c.Port));
       }},
  };
  return checks;
}

}  // namespace

std::vector<Error> RunFaults(const Config& config, const std::function<bool(std::string_view key)>& skip) {
  std::vector<Error> faults;
  for (const RunCheck& check : RunChecks()) {
    bool skipped = false;
    for (std::string_view key : check.keys) skipped = skipped || (skip && skip(key));
    if (skipped) continue;
    if (Error err = check.check(config)) faults.push_back(std::move(err));
  }
  return faults;
}

Error ValidateForRun(const Config& config) {
  std::vector<Error> faults = RunFaults(config);
  return faults.empty() ? Error() : faults.front();
}

}  // namespace plovet::config
