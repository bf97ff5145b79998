/*
 * Decodes the first UTF-8 character of a byte string, taking the length and the lowest allowed
 * value from the lead byte.
 */
#include "base/utf8.h"

namespace plovet {

Utf8Rune DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  Utf8Rune bad{0xfffd, 1, false};
  size_t need;
  char32_t value;
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1, value = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2, value = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3, value = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() < need + 1) return bad;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xc0) != 0x80) return bad;
    value = (value << 6) | (b & 0x3f);
  }
  // The minimum rejects overlong forms: E0 80 80 has well-formed continuation bytes but yields 0,
  // below 0x800. Surrogates and values past 0x10ffff fail here too.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return bad;
  return {value, need + 1, true};
}

}  // namespace plovet
