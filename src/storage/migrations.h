#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/rfc3339.h"
#include "log/logger.h"
#include "storage/sql.h"

namespace plovet::storage {

enum class MigrationDirection : int { Up = 0, Down = 1 };

// Migration is one named schema change with the scripts that apply and revert it. Applied is
// filled from the bookkeeping table before each run.
struct Migration {
  std::string ID;
  std::string Up;
  std::string Down;
  bool Applied = false;
};

// The six migrations compiled into the program, in order.
const std::vector<Migration>& Migrations();

// The text stored in migrations.applied_at for a time: "2006-01-02 15:04:05.999999999-07:00"
// (fraction without trailing zeros and left out when zero; the offset always numeric).
std::string FormatAppliedAt(const Time& t);

// MigrationManager brings a database up or down through the migrations, one transaction per
// migration, recording each in the `migrations` table. Used from one thread at a time, on a
// connection that its caller holds exclusively for the run.
class MigrationManager {
 public:
  MigrationManager(sql::Connection& db, std::shared_ptr<const log::Logger> logger,
                   std::shared_ptr<const Clock> clock, std::vector<Migration> migrations = Migrations());

  Error Migrate(MigrationDirection direction);

 private:
  Error loadApplied();
  Error up(Migration& m);
  Error down(Migration& m);

  sql::Connection& db_;
  std::shared_ptr<const log::Logger> logger_;
  std::shared_ptr<const Clock> clock_;
  std::vector<Migration> migrations_;
};

}  // namespace plovet::storage
