#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace plovet::kalvetsim {

// Starts argv[0] (looked up in PATH when it has no slash) with the given arguments and this
// process's environment and standard streams, waits for it, and gives its exit status
// (128 + the signal number when a signal ended it). No shell is involved.
Result<int> LaunchAndWait(const std::vector<std::string>& argv);

}  // namespace plovet::kalvetsim
