#pragma once

#include <string>

#include "net/message.h"
#include "sim/json.h"

namespace plovet::sim {

// A JSON answer.
net::Response JsonReply(int status, const Json& body);
// An error answer in the services' shape: {"domain", "code", "debug": {"msg"}}.
net::Response ServiceError(int status, const std::string& domain, const std::string& code, const std::string& message);
// The agent core's answer for a path that no service serves.
net::Response UnknownProxyRoute();

}  // namespace plovet::sim
