#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovet::sched {

// The schedule tool keeps a task's callback as one command line and splits it into words again
// when the task fires, at blanks, reading quotes and backslashes. A word may therefore hold none of
// these, nor any other control character; an empty word would vanish.
bool FitsOnCommandLine(std::string_view word);

// `path` made absolute for the callback command line, which the tool runs from a working
// directory of its own: a path with a slash is taken from the current directory, a bare program
// name is the running executable (as the shell found it on PATH). Fails, naming `what`, for a
// path that the command line cannot carry (FitsOnCommandLine) or that cannot be resolved.
Result<std::string> CallbackPath(const std::string& path, std::string_view what);

}  // namespace plovet::sched
