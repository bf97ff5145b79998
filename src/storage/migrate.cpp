#include "storage/migrate.h"

namespace plovet::storage {

Result<std::shared_ptr<Sqlite>> Migrate(const std::string&, MigrationDirection, std::shared_ptr<const log::Logger>) {
  return Fail(Error("database migrations are not available in this build"));
}

}  // namespace plovet::storage
