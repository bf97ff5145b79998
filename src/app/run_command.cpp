/*
 * Brings the service up in steps that each need the one before: the path gives the config, the
 * config gives the logger, and both go to RunService, whose result becomes this function's result.
 * A step that fails ends the run with 1. Until a logger exists, failures are written to the
 * context's streams; from then on they go to the log.
 */
#include "app/commands.h"
#include "config/config.h"
#include "app/version.h"
#include "log/new_logger.h"
#include "server/run_service.h"

namespace plovet::app {

int RunCommand(const std::string& config_flag, const std::string& program_path, const AppContext& context) {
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
  (*logger)->Info("Plovet started", {log::Str("Version", VersionText())});
  // Settings only the service needs (timer periods, an absolute base URL) are checked here, before
  // anything is built.
  if (Error err = config::ValidateForRun(*config)) {
    (*logger)->Error("Error while creating a server", {log::Err(err)});
    (*logger)->Sync();
    return 1;
  }
  return server::RunService(*config, *logger, program_path);
}

}  // namespace plovet::app
