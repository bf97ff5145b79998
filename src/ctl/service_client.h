#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "config/config.h"
#include "ctl/status.h"
#include "orvane/http_client.h"

namespace plovet::ctl {

// The URL of a route of the local API below the base URL from the configuration: the configured
// address (loopback when empty) and port. Empty when the port is 0: the system chooses it at start,
// so it cannot be known from the configuration.
std::string RouteURL(const config::Config& config, const std::string& route);

// Reads the service's last-steps route; a failed exchange, another status than 200 or a body that is
// not the route's document is an error.
Result<LastSteps> FetchLastSteps(const config::Config& config, ipc::HttpClient& http);
Result<LastSteps> ParseLastSteps(const std::string& body);

// Asks the service for a pull (the sync route); an answer other than 204 is an error that says why.
Error RequestSync(const config::Config& config, ipc::HttpClient& http);

}  // namespace plovet::ctl
