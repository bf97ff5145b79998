#pragma once

#include <string>

namespace plovet::ctl {

// A JSON text as nlohmann writes it (valid UTF-8, C0 controls already escaped) with DEL and the C1
// controls (U+0080..U+009F) written as \u escapes too: the same document, and nothing in it that a
// terminal would obey.
inline std::string TerminalJson(const std::string& json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    // In valid UTF-8, 0xc2 always starts a character, and 0xc2 0x80..0x9f is U+0080..U+009F.
    const bool c1 = c == 0xc2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) <= 0x9f &&
                    static_cast<unsigned char>(json[i + 1]) >= 0x80;
    if (c == 0x7f || c1) {
      const unsigned code = c1 ? static_cast<unsigned char>(json[++i]) : c;
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace plovet::ctl
