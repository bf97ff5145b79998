#pragma once

#include <map>
#include <string>
#include <string_view>

namespace plovet::orvane {

// Form-encodes the pairs as "k1=v1&k2=v2" with the keys in byte order (std::map order), as HTML
// forms and the token endpoint expect: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte becomes %XX with upper-case hex digits.
std::string FormEncode(const std::map<std::string, std::string>& values);

// The form escaping of one text.
std::string FormEscape(std::string_view text);

}  // namespace plovet::orvane
