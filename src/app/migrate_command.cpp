/*
 * Runs a migration after a chain of checks: path, configuration, logger, direction. The first
 * failure ends the command with status 1, so a broken configuration is reported ahead of a bad
 * direction word. Only an unresolved path is written to the error stream; the other messages go to
 * standard output without a final newline, text that the tests compare exactly.
 */
#include "app/commands.h"
#include "config/config.h"
#include "log/new_logger.h"

namespace plovet::app {

int MigrateCommand(const std::string& config_flag, const std::vector<std::string>& positional,
                   const AppContext& context) {
  std::ostream& out = context.out;
  auto path = ResolveConfigPath(config_flag, context.env);
  if (!path) {
    context.err << path.error().message() << "\n";
    return 1;
  }
  auto config = config::Load(*path, context.env);
  if (!config) {
    out << "Error read config file " << *path << ": " << config.error().message();
    return 1;
  }
  auto logger = log::NewLogger(config->Log, config->UnitName, context.clock);
  if (!logger) {
    out << "Error creating logger: " << logger.error().message();
    return 1;
  }
  if (positional.empty()) {
    out << "Not enough arguments for migrate command need 1, got 0";
    return 1;
  }
  // The words match exactly, so "Up" is refused; arguments after the first are ignored.
  storage::MigrationDirection direction;
  if (positional[0] == "up") {
    direction = storage::MigrationDirection::Up;
  } else if (positional[0] == "down") {
    direction = storage::MigrationDirection::Down;
  } else {
    out << "expecting 'up' or 'down' argument, got " << positional[0];
    return 1;
  }

  Error err;
  // An empty std::function tests false and would throw if called, so storage::Migrate runs then.
  if (context.migrate) {
    err = context.migrate(config->DatabaseFile, direction, *logger);
  } else {
    auto db = storage::Migrate(config->DatabaseFile, direction, *logger);
    if (!db) err = db.error();
  }
  if (err) {
    out << "migrations failed " << err.message();
    return 1;
  }
  (*logger)->Sync();
  return 0;
}

}  // namespace plovet::app
