#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plovet::net {

// Query parameters: name to its values in the order they appear.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Decodes %XX escapes of a URL path; a malformed escape is kept as it is.
std::string PathUnescape(std::string_view path);

// Parses "a=1&b=x+y&a=2": '+' is a space, %XX escapes are decoded, a pair without '=' has an
// empty value, empty pairs are skipped.
QueryValues ParseQuery(std::string_view raw_query);

}  // namespace plovet::net
