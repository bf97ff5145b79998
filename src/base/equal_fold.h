#pragma once

#include <string_view>

namespace plovet {

// Whether two texts are equal when ASCII letters are compared without regard to case, as JSON
// member names and URN prefixes are matched here. Other bytes must be equal.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace plovet
