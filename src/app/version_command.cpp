/*
 * Prints the joined version text to the context's output and returns 0.
 */
#include "app/commands.h"
#include "app/version.h"

namespace plovet::app {

int VersionCommand(const AppContext& context) {
  context.out << "Version " << VersionText() << "\n";
  return 0;
}

}  // namespace plovet::app
