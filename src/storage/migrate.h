#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "log/logger.h"
#include "storage/migrations.h"
#include "storage/sqlite.h"

namespace plovet::storage {

// Opens the database file (created when missing; the file is opened at the first statement) and runs
// the migrations in one direction. Errors read "migration failed: <cause>".
Result<std::shared_ptr<Sqlite>> Migrate(const std::string& database_file, MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger);
Result<std::shared_ptr<Sqlite>> Migrate(const std::string& database_file, MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger,
                                        std::shared_ptr<const Clock> clock);

// Brings the database up to date and switches foreign-key enforcement on: the storage the service runs on.
Result<std::shared_ptr<Sqlite>> Init(const std::string& database_file, std::shared_ptr<const log::Logger> logger);

}  // namespace plovet::storage
