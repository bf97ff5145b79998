#pragma once

#include <string>

#include "config/config.h"
#include "ctl/status.h"
#include "orvane/http_client.h"

namespace plovet::ctl {

// The URL of the service's health route from its configuration: the configured address (loopback
// when empty) and port, and the base URL. Empty when the port is 0: the system chooses it at start,
// so it cannot be known from the configuration.
std::string HealthURL(const config::Config& config);

// Asks the service's health route through `http`: Up on 200, Down with the reason on any other
// answer or a failed exchange, Unknown when the port cannot be known.
ServiceCheck CheckService(const config::Config& config, ipc::HttpClient& http);

}  // namespace plovet::ctl
