#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace plovet {

namespace {

bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r <= 0x9f) return false;  // C1 controls
  if (r == 0xad) return false;               // soft hyphen
  if (r >= 0xd800 && r <= 0xdfff) return false;
  if (r == 0xfeff || r == 0x2028 || r == 0x2029) return false;
  // Marks that reorder the direction of the text around them.
  if (r == 0x061c || r == 0x200e || r == 0x200f || (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069)) {
    return false;
  }
  return true;
}

// Appends `text` with control characters and invalid UTF-8 escaped; `quoted` also escapes quotes
// and backslashes.
void AppendEscaped(std::string_view text, bool quoted, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    Utf8Rune rune = DecodeUtf8(text.substr(i));
    if (!rune.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    char32_t r = rune.value;
    if (quoted && (r == '"' || r == '\\')) {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintable(r)) {
      out.append(text.substr(i, rune.size));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x80) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += rune.size;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(text, true, out);
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  AppendEscaped(text, false, out);
  return out;
}

}  // namespace plovet
