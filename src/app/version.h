#pragma once

#include <string>

namespace plovet {

// The program version texts, fixed at build time.
const std::string& Version();
const std::string& BuildNumber();
// Version + "." + BuildNumber, e.g. "1.17.0.242".
std::string VersionText();

}  // namespace plovet
