/*
 * Parses duration texts into signed nanoseconds and writes them back in canonical form. The parser
 * takes the sign off first, adds up number-and-unit pairs as an unsigned magnitude and applies the
 * sign at the end; the first fault returns an error that quotes the original text. The formatter
 * also works on the magnitude, filling a buffer from its end towards its start with the smallest
 * unit first.
 */
#include "base/duration.h"

#include <array>
#include <cstdint>
#include <optional>

namespace plovet {

namespace {

// 2^63 is one more than the largest int64_t. Magnitudes are therefore held in uint64_t, and
// ParseDuration tests the positive case once more before its final cast.
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Duration errors quote the input with every byte outside printable ASCII written as \xHH.
std::string QuoteDurationText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      // Escaping the backslash keeps a literal \x in the input distinct from a byte written as
      // \xHH.
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

Error Invalid(std::string_view orig) { return Error("time: invalid duration " + QuoteDurationText(orig)); }

std::optional<uint64_t> UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // The micro prefix exists as two characters, U+00B5 (micro sign) and U+03BC (Greek mu). Both are
  // read; FormatDuration writes the first.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return uint64_t{60} * 1000000000;
  if (unit == "h") return uint64_t{3600} * 1000000000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is gone, so "-0" and "+0" are zero too. No other text passes without a
  // unit.
  if (s == "0") return Duration{0};
  if (s.empty()) return Fail(Invalid(orig));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(orig));

    // Whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Testing before the multiplication keeps it inside uint64_t: the largest v let through
      // gives at most 922337203685477580 * 10 + 9. The test after it then holds v to kLimit.
      if (v > kLimit / 10) return Fail(Invalid(orig));
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return Fail(Invalid(orig));
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what fits are read but dropped.
    uint64_t f = 0;
    // Ten to the power of the digits kept in f: ".25" gives f = 25 and scale = 100.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Digits are still consumed after f is full, so that j spans the whole fraction and the
        // unit is looked for behind it.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A digit is needed on at least one side of the point: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return Fail(Invalid(orig));

    // The unit runs up to the next digit or point. A sign in the middle therefore becomes part of
    // it, and "1h-5m" fails on the unknown unit "h-".
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || IsDigit(s[u]))) ++u;
    if (u == 0) return Fail(Error("time: missing unit in duration " + QuoteDurationText(orig)));
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    const auto unit = UnitNanos(unit_text);
    if (!unit) {
      return Fail(Error("time: unknown unit " + QuoteDurationText(unit_text) + " in duration " +
                        QuoteDurationText(orig)));
    }
    // Dividing the limit avoids a product that could wrap. For hours the quotient is 2562047, so
    // "3000000h" fails here.
    if (v > kLimit / *unit) return Fail(Invalid(orig));
    v *= *unit;
    if (f > 0) {
      // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 ns. The cast truncates, which drops
      // whatever is below one nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return Fail(Invalid(orig));
    }
    total += v;
    if (total > kLimit) return Fail(Invalid(orig));
  }
  // The subtraction is done unsigned so that a total of 2^63 becomes the smallest int64_t, whose
  // magnitude has no positive int64_t.
  if (neg) return Duration{static_cast<int64_t>(0 - total)};
  if (total > kLimit - 1) return Fail(Invalid(orig));
  return Duration{static_cast<int64_t>(total)};
}

namespace {

// Writes the fraction v/10^prec backwards into buf ending at w, leaving out trailing zeros and the
// point when the fraction is zero; returns the new start and the integer part.
std::pair<size_t, uint64_t> FormatFraction(char* buf, size_t w, uint64_t v, int prec) {
  // Stays false over trailing zeros. With v = 1500 and prec = 3 the two zeros are skipped, then 5
  // and the point are written, and 1 is returned as the integer part.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 of these characters.
  std::array<char, 40> arr{};
  char* buf = arr.data();
  size_t w = arr.size();
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negating after the cast to unsigned also works for the smallest int64_t, where -n would
  // overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u < 1000000000) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, arr.size() - w);
    }
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xb5';  // the micro sign in UTF-8: C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    std::tie(w, u) = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    std::tie(w, u) = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    // Larger units appear only once they are reached, but smaller ones are then written even when
    // zero: 2h is 7200 seconds and comes out as "2h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, arr.size() - w);
}

}  // namespace plovet
