/*
 * Percent-escapes text byte by byte for two places in a URL. QueryEscape and PathSegmentEscape
 * differ in which bytes they keep and in how they write a space; EncodeQuery builds a whole query
 * string from QueryEscape.
 */
#include "base/query.h"

#include <algorithm>

namespace plovet {

namespace {
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside kHex. Byte
  // 0xC2 gives "%C2".
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string PathSegmentEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "!$&'()*+,;=:@";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A space is not in kKept and becomes %20, because '+' stands for itself here.
    if (IsUnreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values) {
  // The vector was passed by value, so sorting leaves the caller's order alone.
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : values) {
    // Each pair writes at least '=', so out is empty only before the first pair, even when keys
    // are empty.
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace plovet
