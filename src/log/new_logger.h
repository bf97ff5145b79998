#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "log/log_config.h"
#include "log/logger.h"

namespace plovet::log {

// The process logger from its settings, named `name`. The settings are checked in the order
// output type, encoder, level; the first bad one is the error. The clock stamps records and names
// rotated files (the system clock when null).
Result<std::shared_ptr<Logger>> NewLogger(const LogConfig& config, std::string name,
                                          std::shared_ptr<const Clock> clock = nullptr);

// Every fault of the settings, in the order above; NewLogger fails with the first.
std::vector<Error> LogConfigFaults(const LogConfig& config);

}  // namespace plovet::log
