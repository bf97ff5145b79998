/*
 * Escapes text byte by byte and adds the "=" and "&" separators only afterwards, so the same
 * characters inside a key or value cannot be taken for separators.
 */
#include "orvane/form.h"

namespace plovet::orvane {

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that byte 0xC3 gives the indexes 12 and 3, hence "%C3", where a negative char
    // would index before the table.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    out += FormEscape(key);
    out += '=';
    out += FormEscape(value);
  }
  return out;
}

}  // namespace plovet::orvane
