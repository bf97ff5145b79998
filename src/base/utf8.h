#pragma once

#include <cstddef>
#include <string_view>

namespace plovet {

// One decoded UTF-8 character. An invalid or truncated sequence decodes as valid=false with size 1
// (or size 0 for empty input), so callers can step over the bad byte.
struct Utf8Rune {
  char32_t value = 0xfffd;
  size_t size = 0;
  bool valid = false;
};

Utf8Rune DecodeUtf8(std::string_view text);

}  // namespace plovet
