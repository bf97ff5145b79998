#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "log/logger.h"
#include "loop/service_notifier.h"
#include "server/server.h"

namespace plovet::server {

// Builds the whole service from the configuration: signs on to the agent core (twice: the second
// client carries the unit request time limit), reads its status and the agent id, opens and
// migrates the database, builds the retrying transports, the gateways, the manager and the
// scoring switch, and the local API. The first error ends the build and is returned unchanged.
// `programPath` is the path by which this process was started (its first command-line argument):
// the program the schedule tool starts when a schedule fires. `notifier` (may be null) is told when
// the service is ready and fed by the registration wait and the manager's loop.
Result<std::unique_ptr<Server>> New(const config::Config& config, std::shared_ptr<const log::Logger> logger,
                                    const std::string& programPath,
                                    std::shared_ptr<loop::ServiceNotifier> notifier = nullptr);

}  // namespace plovet::server
