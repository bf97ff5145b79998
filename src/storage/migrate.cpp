/*
 * Opens a database by running a MigrationManager on the connection of a new Sqlite, then returns
 * that same Sqlite for further use.
 */
#include "storage/migrate.h"

namespace plovet::storage {

Result<std::shared_ptr<Sqlite>> Migrate(const std::string& database_file, MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger) {
  return Migrate(database_file, direction, std::move(logger), std::make_shared<SystemClock>());
}

Result<std::shared_ptr<Sqlite>> Migrate(const std::string& database_file, MigrationDirection direction,
                                        std::shared_ptr<const log::Logger> logger,
                                        std::shared_ptr<const Clock> clock) {
  auto db = std::make_shared<Sqlite>(database_file);
  Error err = db->WithConnection([&](sql::Connection& conn) {
    MigrationManager manager(conn, logger, clock);
    return manager.Migrate(direction);
  });
  // On failure the Sqlite is dropped and the caller gets only the error.
  if (err) return Fail(Error::WrapPrefix("migration failed", err));
  return db;
}

Result<std::shared_ptr<Sqlite>> Init(const std::string& database_file, std::shared_ptr<const log::Logger> logger) {
  auto db = Migrate(database_file, MigrationDirection::Up, std::move(logger));
  if (!db) return db;
  // SQLite keeps this setting per connection and not in the file, so it has to be repeated
  // whenever the file is reopened. It comes after the migrations, which therefore run before this
  // switch.
  Error err = (*db)->WithConnection([](sql::Connection& conn) { return conn.ExecOnEveryOpen("PRAGMA foreign_keys = ON"); });
  if (err) return Fail(err);
  return db;
}

}  // namespace plovet::storage
