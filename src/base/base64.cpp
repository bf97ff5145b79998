/*
 * Converts between bytes and Base64 text through a 24-bit number: three bytes on one side, four
 * 6-bit values on the other. One alphabet string drives both directions, since the decode table is
 * computed from it at compile time. Decoding stops at the first fault it meets and returns only
 * the error, so the caller gets no partial output.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace plovet {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, indexed by byte value: 'A' gives 0, '/' gives 63, and -1 marks a byte
// outside the alphabet. With 256 entries, every char cast to unsigned char is a valid index.
constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = DecodeTable();

Error IllegalAt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to uint8_t has to come first because char may be signed: 0xFF would otherwise widen
    // to 0xFFFFFFFF and swamp the other two bytes.
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=". For "f"
  // (0x66) n is 0x660000, whose top groups 25 and 32 write "Zg==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i + 4 > text.size()) return Fail(IllegalAt(text.size()));  // the last quantum is cut short
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last two places of the last quantum, and only at its end.
        if (i + 4 != text.size() || k < 2) return Fail(IllegalAt(i + k));
        ++pad;
        // A zero keeps n well formed; the output bytes that padding stands for are left out below.
        v[k] = 0;
        continue;
      }
      if (pad > 0) return Fail(IllegalAt(i + k));
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] < 0) return Fail(IllegalAt(i + k));
    }
    // For "Zh==" the values 25 and 33 give n = 0x661000. Two pads leave only the top byte as data,
    // and the low 16 bits are 0x1000, so the check below fails at offset 0 + 4 - 2 - 1 = 1, the
    // 'h'.
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Bits that padding covers must be zero, so that every text has one decoding.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return Fail(IllegalAt(i + 4 - pad - 1));
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace plovet
