/*
 * Turns one command line into an argument list in a single left-to-right pass. Quoted and unquoted
 * pieces gather in one pending argument until a blank outside quotes or the end of the line closes
 * it.
 */
#include "sim/kalvet/command_line.h"

namespace plovet::kalvetsim {

Result<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // Set by any character that is not a separator, even a quote that adds nothing, so '' gives one
  // empty argument while a run of blanks gives none.
  bool in_arg = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return Fail(Error("unterminated quote in command line"));
      current.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return Fail(Error("unterminated quote in command line"));
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        current.push_back(line[i]);
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return Fail(Error("trailing backslash in command line"));
      current.push_back(line[++i]);
    } else {
      current.push_back(c);
    }
  }
  if (in_arg) args.push_back(std::move(current));
  if (args.empty()) return Fail(Error("empty command line"));
  return args;
}

}  // namespace plovet::kalvetsim
