/*
 * Decodes percent escapes and splits query strings, using one shared decoder whose flag tells
 * whether '+' means a space, as it does in queries but not in paths.
 */
#include "net/url.h"

namespace plovet::net {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so "%4" at the end stays literal, while "%2F" gives 2
    // * 16 + 15 = 47, a '/'.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string PathUnescape(std::string_view path) { return Unescape(path, false); }

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
    // value; "a=b=c" gives "a" the value "b=c".
    std::string key = Unescape(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string{} : Unescape(pair.substr(eq + 1), true);
    values[key].push_back(std::move(value));
  }
  return values;
}

}  // namespace plovet::net
