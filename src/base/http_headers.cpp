/*
 * Stores and finds HTTP headers without regard to letter case by turning each name into one
 * canonical spelling before it touches the map. The add, set, get, has and delete functions all go
 * through CanonicalHeaderKey, so an entry put into the map directly under another spelling is not
 * found by them.
 */
#include "base/http_headers.h"

namespace plovet {

namespace {
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // One character outside the token set leaves the whole name as it is, so such names still differ
  // by case.
  for (char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A hyphen makes the next character start a word: "USER-AGENT" keeps U, lowers "SER", then
    // keeps A and lowers "GENT".
    upper = c == '-';
  }
  return out;
}

void AddHeader(HeaderMap& headers, std::string_view name, std::string value) {
  headers[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void SetHeader(HeaderMap& headers, std::string_view name, std::string value) {
  headers[CanonicalHeaderKey(name)] = {std::move(value)};
}

std::string GetHeader(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(CanonicalHeaderKey(name));
  // A name can be present with no values, for example after a bare headers[name]; front() on that
  // list would be undefined. HasHeader still reports such a name as present.
  if (it == headers.end() || it->second.empty()) return {};
  return it->second.front();
}

bool HasHeader(const HeaderMap& headers, std::string_view name) {
  return headers.count(CanonicalHeaderKey(name)) > 0;
}

void DeleteHeader(HeaderMap& headers, std::string_view name) { headers.erase(CanonicalHeaderKey(name)); }

}  // namespace plovet
