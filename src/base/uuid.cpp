#include "base/uuid.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>

#include "base/equal_fold.h"

namespace plovet {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, skipping the hyphens at the canonical positions when `hyphens` is set.
Result<Uuid> ReadHex(std::string_view s, bool hyphens) {
  // The fixed indexes rely on Parse passing exactly 36 characters when hyphens is set and 32 when
  // it is not.
  if (hyphens && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) {
    return Fail(Error("invalid UUID format"));
  }
  Uuid u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // pos steps over a hyphen before bytes 4, 6, 8 and 10, so it ends at 36: 32 digits plus 4
    // hyphens.
    if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    int hi = HexValue(s[pos]);
    int lo = HexValue(s[pos + 1]);
    if (hi < 0 || lo < 0) return Fail(Error("invalid UUID format"));
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

}  // namespace

Result<Uuid> Uuid::Parse(std::string_view text) {
  switch (text.size()) {
    case 36:
      return ReadHex(text, true);
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') return Fail(Error("invalid UUID format"));
      return ReadHex(text.substr(1, 36), true);
    case 36 + 9:
      if (!EqualFold(text.substr(0, 9), "urn:uuid:")) {
        return Fail(Error(fmt::format("invalid urn prefix: \"{}\"", text.substr(0, 9))));
      }
      return ReadHex(text.substr(9), true);
    case 32:
      return ReadHex(text, false);
    default:
      return Fail(Error(fmt::format("invalid UUID length: {}", text.size())));
  }
}

Uuid Uuid::NewRandom() {
  Uuid u;
  // uuid_generate_random fills all 16 bytes, including the version and variant bits.
  uuid_generate_random(u.bytes.data());
  return u;
}

std::string Uuid::String() const {
  std::string out;
  out.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

bool Uuid::IsNil() const {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace plovet
