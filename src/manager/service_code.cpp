#include "manager/service_code.h"

#include <cstddef>
#include <string>

#include "model/error_record.h"

namespace plovet::manager {

namespace {

// The end (one past the closing brace) of the JSON object that opens at `begin`, or npos when the
// braces do not close. Braces inside strings are skipped.
std::size_t objectEnd(std::string_view text, std::size_t begin) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool CarriesServiceCode(const Error& err, std::string_view code) {
  const std::string& text = err.message();
  std::size_t at = text.find('{');
  while (at != std::string::npos) {
    const std::size_t end = objectEnd(text, at);
    if (end == std::string_view::npos) return false;
    Result<errors::Error> record = errors::ErrorFromJSON(std::string_view(text).substr(at, end - at));
    if (record && record->Code == code) return true;
    // A text that is not a record may still hold one further in.
    at = text.find('{', record ? end : at + 1);
  }
  return false;
}

}  // namespace plovet::manager
