/*
 * Turns two build-time macros into strings that are built on first use and last until program
 * exit, so callers may keep the returned references.
 */
#include "app/version.h"

namespace plovet {

const std::string& Version() {
  static const std::string v = PLOVET_VERSION;
  return v;
}

const std::string& BuildNumber() {
  static const std::string b = PLOVET_BUILD_NUMBER;
  return b;
}

std::string VersionText() { return Version() + "." + BuildNumber(); }

}  // namespace plovet
