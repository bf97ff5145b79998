#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Everything `plovetctl status` shows.
struct Status {
  std::string configPath;
  std::string databasePath;
  ServiceCheck service;
  std::vector<ApplicationRow> applications;
};

}  // namespace plovet::ctl
