#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plovet {

// Reads one environment variable; an unset variable reads as empty. Injected wherever the
// environment is consulted so tests can supply their own values.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
EnvLookup ProcessEnv();

}  // namespace plovet
