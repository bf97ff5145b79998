#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ctl/terminal_text.h"

namespace plovet::ctl {

// A text as one line for a terminal: control characters (line feeds, escapes, C1 controls) and
// direction marks shown as blanks, bytes that are not UTF-8 as '?' (TerminalText), so that a text
// from outside can neither break a line apart nor drive the terminal.
inline std::string Printable(const std::string& text) { return TerminalText(text); }

// A cell of a table: one line, no control characters, "-" when empty.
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
