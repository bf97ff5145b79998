#pragma once

#include <string>

#include "model/error_record.h"

namespace plovet::manager {

// A deployment error as the manager writes it on an application: domain "General", the code, and
// the message under the debug key "msg".
errors::Error NewDeploymentError(const std::string& code, const std::string& message);

}  // namespace plovet::manager
