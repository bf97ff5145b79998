#include "ctl/terminal_text.h"

#include "base/utf8.h"

namespace plovet::ctl {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Marks that make a terminal lay out what follows in another direction than it is stored.
bool IsDirectionMark(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Rune rune = DecodeUtf8(text);
    if (!rune.valid) {
      out += '?';
    } else if (IsControl(rune.value) || IsDirectionMark(rune.value)) {
      out += ' ';
    } else {
      out.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

}  // namespace plovet::ctl
