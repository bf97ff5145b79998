#pragma once

#include <set>
#include <string>

#include "base/result.h"

#include "net/message.h"
#include "sim/json.h"

namespace plovet::sim {

// A JSON answer.
net::Response JsonReply(int status, const Json& body);
// An error answer in the services' shape: {"domain", "code", "debug": {"msg"}}.
net::Response ServiceError(int status, const std::string& domain, const std::string& code, const std::string& message);
// The agent core's answer for a path that no service serves.
net::Response UnknownProxyRoute();
// An empty 204 answer.
net::Response NoContent();
// The texts listed under `key` of the scenario section named `where` (none when absent); a value
// that is not a list of texts is an error naming the section and the key.
Result<std::set<std::string>> TextSet(const Json& section, const std::string& where, const char* key);

}  // namespace plovet::sim
