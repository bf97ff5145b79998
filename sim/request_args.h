#pragma once

#include <string>
#include <vector>

#include "net/message.h"

namespace plovet::sim {

// The first value of the query key, or empty.
std::string FirstQuery(const net::Request& request, const std::string& key);
// The comma-separated parts of a text, empty ones included; none for an empty text.
std::vector<std::string> SplitCommas(const std::string& text);

}  // namespace plovet::sim
