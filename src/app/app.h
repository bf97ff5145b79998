#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/error.h"
#include "log/logger.h"
#include "storage/migrate.h"

namespace plovet::app {

// Runs the database migrations of one file in one direction.
using MigrateFunc = std::function<Error(const std::string& database_file, storage::MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger)>;

// What the commands take from the process: its environment, its standard output and error, and
// the pieces tests replace.
struct AppContext {
  EnvLookup env;
  std::ostream& out;
  std::ostream& err;
  MigrateFunc migrate;                  // the storage migrations when empty
  std::shared_ptr<const Clock> clock;   // the system clock when null
};

// The program: args[0] is the program name, args[1] the command word. Returns the exit status.
int RunMain(const std::vector<std::string>& args, const AppContext& context);

}  // namespace plovet::app
