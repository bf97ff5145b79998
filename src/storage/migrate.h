#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "log/logger.h"

namespace plovet::storage {

enum class MigrationDirection : int { Up = 0, Down = 1 };

class Sqlite;

// Opens the database file (created when missing) and runs the migrations in one direction.
Result<std::shared_ptr<Sqlite>> Migrate(const std::string& database_file, MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger);

}  // namespace plovet::storage
