#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "history/event.h"
#include "storage/sql.h"

namespace plovet::history {

// How much history is kept: at most `maxEvents` events (the newest), none older than `maxAge`.
struct Retention {
  int64_t maxEvents = 10000;
  Duration maxAge = std::chrono::hours(24 * 90);
};

// Which events a reader wants: since a time (milliseconds since the epoch), of one policy, and at
// most `limit` of them (the newest); no bound where unset or 0.
struct EventQuery {
  std::optional<int64_t> sinceMs;
  std::string policyId;
  int64_t limit = 0;
};

// The history file of a database file: beside it, named after it ("plovet.db" gives
// "plovet-history.db"); empty for an empty name.
std::string HistoryPathBeside(const std::string& databaseFile);

// HistoryFile is the SQLite file that keeps the events, one table of its own (write-ahead log,
// synchronous=NORMAL: a committed batch survives a killed process). The writer creates the file and
// its table; a reader opens it read-only and never creates or changes it. A file that a newer
// release laid out (its user_version) is neither written nor read: both fail and say so. Not safe
// for concurrent use: the owner serialises all calls.
class HistoryFile {
 public:
  HistoryFile(std::string path, storage::sql::OpenMode mode,
              std::chrono::milliseconds busyTimeout = std::chrono::seconds(2));

  // Appends the events in one transaction, then removes what `retention` no longer keeps (older
  // than `nowMs` - maxAge, or beyond the newest maxEvents). Creates the table on first use.
  Error Append(std::span<const Event> events, const Retention& retention, int64_t nowMs);
  // The events the query asks for, oldest first.
  Result<std::vector<Event>> Read(const EventQuery& query);

 private:
  Error ensureTable();

  storage::sql::Connection db_;
  bool tableReady_ = false;
  bool settingsSet_ = false;
};

}  // namespace plovet::history
