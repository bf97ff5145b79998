#include "app/commands.h"
#include "config/config.h"
#include "log/new_logger.h"

namespace plovet::app {

int RunCommand(const std::string& config_flag, const AppContext& context) {
  std::ostream& out = context.out;
  auto path = ResolveConfigPath(config_flag, context.env);
  if (!path) {
    context.err << path.error().message() << "\n";
    return 1;
  }
  auto config = config::Load(*path, context.env);
  if (!config) {
    out << "\nError reading config file: " << config.error().message();
    return 1;
  }
  auto logger = log::NewLogger(config->Log, config->UnitName, context.clock);
  if (!logger) {
    out << "Error creating logger: " << logger.error().message();
    return 1;
  }
  // The service itself is assembled by the server module, which this build does not carry yet.
  context.err << "run: the service is not available in this build yet\n";
  return 1;
}

}  // namespace plovet::app
