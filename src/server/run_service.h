#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "log/logger.h"

namespace plovet::server {

// The service of the `run` command once its configuration and logger exist: builds the server,
// watches for SIGINT (logs "Shutting down...", stops the HTTP server within 5 seconds and ends the
// process with status 0) and runs it until it stops. Returns the exit status: 1 when the server
// cannot be built or stops with an error (both are logged), else 0. `programPath` is the path by
// which this process was started.
int RunService(const config::Config& config, std::shared_ptr<const log::Logger> logger,
               const std::string& programPath);

}  // namespace plovet::server
