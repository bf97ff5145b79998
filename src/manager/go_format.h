#pragma once

#include <string>
#include <vector>

namespace plovet::manager {

// A list of texts the way log and error texts write lists: its elements separated by single
// blanks inside square brackets.
std::string GoList(const std::vector<std::string>& texts);

}  // namespace plovet::manager
