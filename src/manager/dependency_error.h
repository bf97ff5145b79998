#pragma once

#include "base/error.h"
#include "model/error_record.h"

namespace plovet::manager {

// The deployment error of an application whose policy's dependencies could not be cached; it is
// reported to POLM like a failed deployment.
errors::Error DependencySyncError(const Error& cause);

}  // namespace plovet::manager
