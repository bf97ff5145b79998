#pragma once

#include "base/error.h"
#include "log/logger.h"
#include "net/message.h"

namespace plovet::server {

// The answer for a request that ended in `err`: logs "Response error" with the error and the
// status, and answers the status with {"error": the error's text}.
net::Response errorResponse(const Error& err, int status, const log::Logger& logger);

}  // namespace plovet::server
