#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ctl/push_state.h"

namespace plovet::ctl {

// The deployment error of an application as the status view shows it.
struct DeploymentErrorView {
  std::string code;
  std::string message;
};

// One stored application as the status view shows it.
struct ApplicationRow {
  std::string id;
  std::string policyType;
  std::string policyId;
  std::string contextId;
  int statusCode = 0;
  // The status's name; "unknown" for a number the service does not use.
  std::string status;
  bool everDeployed = false;
  std::optional<DeploymentErrorView> deploymentError;
  // The earliest next run time of the application's schedules, for scheduled policies.
  std::optional<std::string> nextRunTime;
  // The policy manager's sequence number of the application: it grows with each update.
  std::int64_t sequenceId = 0;
};

// Whether the service answered its health route.
enum class ServiceState { Up, Down, Unknown };

struct ServiceCheck {
  // The health route asked, empty when it cannot be known.
  std::string url;
  ServiceState state = ServiceState::Unknown;
  // Why the state is not Up.
  std::string detail;
};

// The last run of one step of the service's loop, as its last-steps route tells it.
struct LastStep {
  std::uint64_t runs = 0;
  std::uint64_t failures = 0;
  bool running = false;
  // RFC 3339 times of the end of the last run and of the last successful one.
  std::optional<std::string> lastRun;
  std::optional<std::string> lastSuccess;
  std::optional<double> lastDurationSeconds;
  // The error of the last run, when it failed.
  std::optional<std::string> lastError;
  std::uint64_t lastStartSequence = 0;
  std::uint64_t lastEndSequence = 0;
};

// Every step by name ("pull", "push", "report", ...) and the number of the last start or end of
// any step.
struct LastSteps {
  std::uint64_t sequence = 0;
  std::map<std::string, LastStep> steps;
  // The named step; an empty record when the service did not name it.
  const LastStep& Of(const std::string& name) const;
};

// Everything `plovetctl status` shows.
struct Status {
  std::string configPath;
  std::string databasePath;
  ServiceCheck service;
  std::vector<ApplicationRow> applications;
  // The service's last steps when it is up and told them; otherwise, when it is up, why not.
  std::optional<LastSteps> lastSteps;
  std::string lastStepsDetail;
  // What the push retries or gave up on, when the service is up and this user may ask it; otherwise,
  // when it is up, why not.
  std::optional<PushState> push;
  std::string pushDetail;
};

}  // namespace plovet::ctl
