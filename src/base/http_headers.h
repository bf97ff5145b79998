#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plovet {

// A set of HTTP headers: canonical header name to its values, in the order they were added.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// The canonical form of a header name: the first letter and every letter after a hyphen upper
// case, the rest lower case ("x-unit-name" -> "X-Unit-Name"). Names holding a space or a
// character not allowed in a token are returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Adds a value under the canonical name, after the values already there.
void AddHeader(HeaderMap& headers, std::string_view name, std::string value);
// Replaces all values under the canonical name with one value.
void SetHeader(HeaderMap& headers, std::string_view name, std::string value);
// The first value under the canonical name, or empty.
std::string GetHeader(const HeaderMap& headers, std::string_view name);
bool HasHeader(const HeaderMap& headers, std::string_view name);
void DeleteHeader(HeaderMap& headers, std::string_view name);

}  // namespace plovet
