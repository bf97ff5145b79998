/*
 * Turns a program path into an absolute one and refuses it unless it can stand as a single
 * unquoted word on the schedule tool's command line.
 */
#include "sched/callback_path.h"

#include <filesystem>
#include <system_error>

#include "base/quote.h"

namespace plovet::sched {

bool FitsOnCommandLine(std::string_view word) {
  if (word.empty()) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and fail the `<=
  // ' '` test.
  for (unsigned char c : word) {
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

Result<std::string> CallbackPath(const std::string& path, std::string_view what) {
  const std::string subject = std::string(what) + " path " + Quote(path);
  if (path.empty()) return Fail(Error(subject + " is empty"));
  std::error_code ec;
  std::filesystem::path absolute;
  if (path.find('/') == std::string::npos) {
    absolute = std::filesystem::read_symlink("/proc/self/exe", ec);
  } else {
    // Folds `.` and `..` by text alone, without following symbolic links: from /a, ./b/../c gives
    // /a/c.
    absolute = std::filesystem::absolute(path, ec).lexically_normal();
  }
  if (ec) return Fail(Error(subject + " cannot be made absolute: " + ec.message()));
  std::string text = absolute.string();
  if (!FitsOnCommandLine(text)) {
    return Fail(Error(subject + " (" + Quote(text) +
                      ") cannot be carried on the schedule tool's command line: it holds a blank, a quote, a "
                      "backslash or a control character"));
  }
  return text;
}

}  // namespace plovet::sched
