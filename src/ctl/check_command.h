#pragma once

#include <string>
#include <vector>

#include "base/env.h"
#include "ctl/status_command.h"

namespace plovet::ctl {

inline constexpr const char* kCheckUsage = "Usage: plovetctl check [-config FILE]\n";

// One finding of the configuration check.
struct Finding {
  enum class Kind { Error, Warning };
  Kind kind = Kind::Error;
  // The line of the key the finding is about, from 1; 0 when the text says where, or nothing does.
  int line = 0;
  std::string text;
};

// The configuration file at `path` as `plovet run` meets it before its first exchange. Errors:
// every fault that stops the start (loading the file, the logger's settings, the service's own
// checks of its timers, base URL and port, the users of the local API, the configuration path
// that the schedule callbacks carry), each with the text the service would report; a value that
// cannot be read is not checked again. Warnings: the keys the service ignores, with the key that
// was likely meant. Errors come first, in the order the service meets them; then the warnings in
// the file's order.
std::vector<Finding> CheckConfiguration(const std::string& path, const EnvLookup& env);

// plovetctl check [-config FILE]: prints each finding on its own line ("FILE: error: TEXT",
// "FILE:LINE: warning: TEXT"), then the summary line "FILE: valid (0 errors, 1 warning)" or
// "FILE: invalid (2 errors, 1 warning): plovet run would stop at start". Exit status 0 without
// errors, 1 with errors or when no configuration path is found, 2 for a flag error. `args` are
// the arguments after the command word.
int CheckCommand(const std::vector<std::string>& args, const CtlContext& context);

}  // namespace plovet::ctl
