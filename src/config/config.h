#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/result.h"
#include "log/log_config.h"

namespace plovet::config {

using LogConfig = log::LogConfig;

inline constexpr char kDefaultOrvaneSocket[] = "/opt/quarlex/var/run/orvane/orvane.sock";
inline constexpr char kDefaultKalvetPath[] = "/usr/sbin/kalvet";

// Retry settings of the client that reaches POLM and every other service but the component units.
struct POLMClient {
  int MaxRetryCount = 0;
  Duration BackoffInterval{0};
  // When true, the POLM and score gateways ask orvane to route their requests to the cloud.
  bool ForceCloudPOLM = false;
  // HTTP statuses after which the POLM gateway retries.
  std::vector<int> RetryableCodes;
};

// Retry settings of the client that reaches the component units.
struct UnitClient {
  int MaxRetryCount = 0;
  Duration BackoffInterval{0};
};

// Per-application backoff between failed deployments.
struct DeployBackoff {
  Duration InitialInterval{0};
  Duration Ceiling{0};

  // The pauses: InitialInterval doubled while below Ceiling, then Ceiling once
  // (2s 4s 8s 16s 32s for 2s and 32s); only Ceiling when InitialInterval is not positive.
  // Doubling stops before it would overflow.
  std::vector<Duration> Intervals() const;
};

// One component unit that serves a policy type, reached through orvane under Uri.
struct ComponentUri {
  std::string Uri;
  // A "not found" answer from this unit is skipped instead of failing the deployment.
  bool Optional = false;
};

// One key of the policy mapping: a policy-type pattern and the units that serve matching types.
struct PolicyMappingEntry {
  std::string Pattern;
  std::vector<ComponentUri> Units;
};

// The policy mapping in the order of the file's keys.
using PolicyMapping = std::vector<PolicyMappingEntry>;

// The service's settings, loaded once from the YAML configuration file and read-only afterwards.
struct Config {
  std::string UnitName;
  std::string Address;
  int Port = 0;
  std::string BaseURL;
  std::string DatabaseFile;
  LogConfig Log;
  bool GardixEnabled = false;
  std::vector<Duration> SyncBackoffIntervals;
  Duration PullInterval{0};
  Duration PushInterval{0};
  Duration ReportInterval{0};
  Duration DelayToRevoke{0};
  Duration MetricCollectingInterval{0};
  Duration UnitRequestTimeout{0};
  // Time limit of a whole HTTP exchange through the client that reaches the services other than the
  // component units (the policy manager first of all); 0 or less means 60 s after loading.
  Duration ServiceRequestTimeout{0};
  config::POLMClient POLMClient;
  config::UnitClient UnitClient;
  config::DeployBackoff DeployBackoff;
  config::PolicyMapping PolicyMapping;
  std::vector<std::string> SchedulePolicies;   // policy-type patterns
  std::vector<std::string> ReportPolicies;     // plain policy types
  std::vector<std::string> SingleTryPolicies;  // plain policy types
  // The path the file was loaded from, exactly as given to Load.
  std::string ConfigPath;
  // The orvane unix socket and the local schedule manager tool.
  std::string OrvaneSocket = kDefaultOrvaneSocket;
  std::string KalvetPath = kDefaultKalvetPath;
  // How long one run of the schedule tool may take before it is killed (kalvetTimeout).
  Duration KalvetTimeout{0};

  // Metrics: where the metrics page is also written after each step of the loop, for
  // node_exporter's textfile collector (metricsTextfile); empty writes none.
  std::string MetricsTextfile;
  // Who may use the local API's guarded routes: processes of these users (names or numeric ids)
  // besides root (localApiUsers), and peers on other hosts when the API listens on a non-loopback
  // address (localApiAllowRemote).
  std::vector<std::string> LocalApiUsers;
  bool LocalApiAllowRemote = false;
  // Pacing of a fleet against its one policy manager; the defaults pace nothing.
  // pullSplay: the first pull waits a random time in [0, pullSplay) after the loop starts.
  Duration PullSplay{0};
  // retryJitter: each pause of the policy manager client is drawn from [0, backoffInterval x 2^i].
  bool RetryJitter = false;
  // honorRetryAfter: a 429 or 503 answer's Retry-After (at most pullInterval) lengthens the next
  // pause when it is short, ends a policy manager request's retries when it is longer than the
  // pause (any other request waits it out), and holds the next pull back until then.
  bool HonorRetryAfter = false;
  // The local history beside the database: at most this many events (historyMaxEvents, 0 or less:
  // 10000), none older than this (historyMaxAge, 0 or less: 2160h, 90 days).
  int HistoryMaxEvents = 0;
  Duration HistoryMaxAge{0};
};

// Reads, parses, fills defaults and checks the policy-type patterns of the configuration file at
// `path`. `env` supplies AGENT_UNIT_LOG_DIR for the log file path.
Result<Config> Load(const std::string& path, const EnvLookup& env = ProcessEnv());

// AGENT_UNIT_LOG_DIR joined with unitName + ".log" (the working directory when the variable is empty).
std::string GetLogFilepath(const std::string& unitName, const EnvLookup& env = ProcessEnv());

// The checks that only the long-running service needs: positive timer periods (and a positive
// metric period when scoring is enabled), a base URL that is an absolute path and a TCP port.
// Fails with the first fault of RunFaults.
Error ValidateForRun(const Config& config);

// Every fault of those checks, in order. A check that reads a key (dotted) for which `skip`
// answers true is left out: a value that could not be read says nothing about its check.
std::vector<Error> RunFaults(const Config& config, const std::function<bool(std::string_view key)>& skip = nullptr);

}  // namespace plovet::config
