/*
 * Wraps getenv in a lookup that copies the name, since a string_view need not end in the null
 * character getenv relies on, and returns the value as a string of its own.
 */
#include "base/env.h"

#include <cstdlib>

namespace plovet {

EnvLookup ProcessEnv() {
  return [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
}

}  // namespace plovet
