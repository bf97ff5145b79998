#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "log/logger.h"

namespace plovet::gateways::updatectrl {

// The features named in an update controller reply (the body of a 202, and of the controller's
// notification to the local API), split by what they mean for the policies that need them.
struct FeaturesReply {
  std::vector<std::string> available;  // state "installed" or "unknown", in reply order
  std::vector<std::string> erroneous;  // any other state and an error attached, in reply order
};

// Parses {"features":[{"name","state","error":{"domain","reason","code"}}]}. An empty body names
// no feature. Entries that carry an error are logged at Warn; an available entry with an error
// still counts as available.
Result<FeaturesReply> ParseFeaturesReply(std::string_view body, const log::Logger& logger);

}  // namespace plovet::gateways::updatectrl
