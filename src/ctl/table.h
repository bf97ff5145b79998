#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/quote.h"

namespace plovet::ctl {

// A text as one line for a terminal: line breaks and tabs ("\t", "\n", "\r", "\v", "\f") shown as
// blanks, every other control character (C1 ones too), direction mark and invalid UTF-8 escaped as in
// plovetctl's error lines, so that a text from outside can neither break a line apart, reorder it nor
// drive the terminal.
inline std::string Printable(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
  }
  return EscapeControls(text);
}

// A cell of a table: the text as one Printable line, "-" when empty.
inline std::string Cell(const std::string& text) { return text.empty() ? "-" : Printable(text); }

// Rows of cells as lines, each column as wide as its widest cell, two blanks between columns.
template <std::size_t kColumns>
std::string Aligned(const std::vector<std::array<std::string, kColumns>>& lines) {
  std::array<std::size_t, kColumns> width{};
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < kColumns; ++i) {
      text += line[i];
      if (i + 1 < kColumns) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace plovet::ctl
