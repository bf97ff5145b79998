/*
 * Applies or reverts an ordered list of database migrations and keeps a table of those in force. A
 * run first creates that table if needed and rebuilds the Applied flags from it, then walks the
 * list forwards or backwards and stops at the first error. Each script shares a transaction with
 * the change to its record, so a failed step leaves neither behind, while the steps committed
 * before it stay.
 */
#include "storage/migrations.h"

namespace plovet::storage {

namespace {

constexpr const char* kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS migrations (\n\t\tid VARCHAR(255) PRIMARY KEY,\n\t\tapplied_at DATETIME\n\t\t);";

std::string Pad(int64_t v, int width) {
  // The sign is added after padding, so width counts digits alone: -5 at width 2 gives "-05".
  // Longer numbers are not cut.
  std::string digits = std::to_string(v < 0 ? -v : v);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  return (v < 0 ? "-" : "") + digits;
}

}  // namespace

std::string FormatAppliedAt(const Time& t) {
  const Time::Civil c = t.ToCivil();
  std::string out = Pad(c.year, 4) + "-" + Pad(c.month, 2) + "-" + Pad(c.day, 2) + " " + Pad(c.hour, 2) + ":" +
                    Pad(c.minute, 2) + ":" + Pad(c.second, 2);
  if (c.nanosecond != 0) {
    // Nine digits keep the leading zeros: 5000000 ns becomes "005000000" and then ".005". The
    // stripping loop ends because the value is not zero here.
    std::string frac = Pad(c.nanosecond, 9);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const int32_t offset = c.offset_seconds;
  // Splitting the absolute value keeps both parts positive: -12600 seconds gives 210 minutes and
  // so "-03:30".
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  out += (offset < 0 ? "-" : "+") + Pad(minutes / 60, 2) + ":" + Pad(minutes % 60, 2);
  return out;
}

// A null logger or clock is replaced, so the other methods use both without checks.
MigrationManager::MigrationManager(sql::Connection& db, std::shared_ptr<const log::Logger> logger,
                                   std::shared_ptr<const Clock> clock, std::vector<Migration> migrations)
    : db_(db),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      migrations_(std::move(migrations)) {}

Error MigrationManager::loadApplied() {
  if (Error err = db_.Exec(kCreateMigrationsTable)) return Error::WrapPrefix("failed to create migration table", err);
  auto query = db_.Prepare("SELECT id FROM migrations");
  if (!query) return query.error();
  // Flags left by an earlier run are cleared, so the table alone decides; an id in it that matches
  // no known migration is ignored.
  for (auto& m : migrations_) m.Applied = false;
  while (true) {
    auto row = query->Step();
    if (!row) return row.error();
    if (!*row) break;
    std::string id;
    if (Error err = sql::ScanText(*query, 0, id)) return err;
    for (auto& m : migrations_) {
      if (m.ID == id) m.Applied = true;
    }
  }
  return {};
}

Error MigrationManager::Migrate(MigrationDirection direction) {
  if (Error err = loadApplied()) return Error::WrapPrefix("failed to get applied migrations", err);
  switch (direction) {
    case MigrationDirection::Up:
      for (auto& m : migrations_) {
        if (Error err = up(m)) return err;
      }
      return {};
    case MigrationDirection::Down:
      // Reverting runs newest first, since later scripts alter tables that earlier ones create.
      for (auto it = migrations_.rbegin(); it != migrations_.rend(); ++it) {
        if (Error err = down(*it)) return err;
      }
      return {};
  }
  return Error("unknown migration direction: " + std::to_string(static_cast<int>(direction)));
}

Error MigrationManager::up(Migration& m) {
  if (m.Applied) {
    logger_->Debug("Skipping already applied migration", {log::Str("id", m.ID)});
    return {};
  }
  logger_->Info("Applying migration", {log::Str("id", m.ID)});
  if (Error err = db_.Begin()) return err;
  if (Error err = db_.Exec(m.Up.c_str())) {
    db_.Rollback();
    return Error::WrapPrefix("failed to apply migration " + m.ID, err);
  }
  // Errors from preparing, binding and running meet in one variable, so one rollback covers them
  // all.
  Error recorded;
  auto insert = db_.Prepare("INSERT INTO migrations (id, applied_at) VALUES (?, ?)");
  if (!insert) {
    recorded = insert.error();
  } else {
    recorded = insert->BindAll(m.ID, FormatAppliedAt(Time::FromSystemLocal(clock_->Now())));
    if (!recorded) recorded = insert->Run();
  }
  if (recorded) {
    db_.Rollback();
    return Error::WrapPrefix("failed to record migration " + m.ID, recorded);
  }
  if (Error err = db_.Commit()) return Error::WrapPrefix("failed to commit migration " + m.ID, err);
  // The flag changes only after the commit, so a failed commit does not mark the migration as
  // applied.
  m.Applied = true;
  logger_->Info("Migration applied successfully", {log::Str("id", m.ID)});
  return {};
}

Error MigrationManager::down(Migration& m) {
  if (!m.Applied) {
    logger_->Debug("Skipping not applied migration", {log::Str("id", m.ID)});
    return {};
  }
  logger_->Info("Reverting migration", {log::Str("id", m.ID)});
  if (Error err = db_.Begin()) return err;
  if (Error err = db_.Exec(m.Down.c_str())) {
    db_.Rollback();
    return Error::WrapPrefix("failed to revert migration " + m.ID, err);
  }
  Error removed;
  auto del = db_.Prepare("DELETE FROM migrations WHERE id = ?");
  if (!del) {
    removed = del.error();
  } else {
    removed = del->BindAll(m.ID);
    if (!removed) removed = del->Run();
  }
  if (removed) {
    db_.Rollback();
    return Error::WrapPrefix("failed to remove migration record " + m.ID, removed);
  }
  if (Error err = db_.Commit()) return Error::WrapPrefix("failed to commit migration reversion " + m.ID, err);
  m.Applied = false;
  logger_->Info("Migration reverted successfully", {log::Str("id", m.ID)});
  return {};
}

}  // namespace plovet::storage
