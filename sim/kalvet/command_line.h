#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace plovet::kalvetsim {

// Splits a command line into arguments without a shell: blanks and tabs separate arguments;
// 'single quotes' keep everything literally; "double quotes" keep everything but \" and \\;
// outside quotes a backslash keeps the next character. An unterminated quote or a trailing
// backslash is an error, and so is a line without any argument.
Result<std::vector<std::string>> SplitCommandLine(std::string_view line);

}  // namespace plovet::kalvetsim
