#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace plovet {

// The shortest slash-separated path equal to `path`: repeated slashes collapsed, "." elements
// dropped, ".." elements resolved against the element before them (kept at the start of a relative
// path, dropped at the root). An empty result is ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined with slashes and cleaned; "" when every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The path of a URL text: "http://h:1/a/b?q" -> "/a/b"; a text without a scheme is taken as a
// path (its query and fragment dropped).
std::string URLPath(std::string_view url);

}  // namespace plovet
