#include "history/history_file.h"

#include <filesystem>

namespace plovet::history {

namespace {

using storage::sql::Statement;

// The layout of the table that this release writes and reads, kept in the file's user_version.
constexpr int64_t kLayoutVersion = 1;

// The table and its index, and the layout's version.
std::string CreateScript() {
  std::string script = "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY";
  for (const EventField& field : kEventFields) {
    const bool text = field.kind == EventField::Kind::Text;
    script += std::string(", ") + field.column + (text ? " TEXT NOT NULL DEFAULT ''" : " INTEGER NOT NULL DEFAULT 0");
  }
  script += ");\nCREATE INDEX IF NOT EXISTS events_time ON events (time_ms);\nPRAGMA user_version = " +
            std::to_string(kLayoutVersion) + ";";
  return script;
}

std::string InsertText() {
  std::string columns;
  std::string marks;
  for (const EventField& field : kEventFields) {
    if (!columns.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += field.column;
    marks += "?";
  }
  return "INSERT INTO events (" + columns + ") VALUES (" + marks + ")";
}

std::string SelectText() {
  std::string columns = "id";
  for (const EventField& field : kEventFields) columns += std::string(", ") + field.column;
  // The newest `limit` of those that match, then put oldest first.
  return "SELECT * FROM (SELECT " + columns +
         " FROM events WHERE time_ms >= ?1 AND (?2 = '' OR policy_id = ?2) ORDER BY id DESC LIMIT ?3) ORDER BY id";
}

Error BindEvent(Statement& st, const Event& event) {
  int index = 0;
  for (const EventField& field : kEventFields) {
    ++index;
    Error err = field.text != nullptr ? st.Bind(index, std::string_view(event.*field.text))
                                      : st.Bind(index, event.*field.number);
    if (err) return err;
  }
  return {};
}

Event ReadEvent(const Statement& st) {
  Event event;
  event.id = st.Int(0);
  int column = 0;
  for (const EventField& field : kEventFields) {
    ++column;
    if (field.text != nullptr) {
      event.*field.text = st.Text(column);
    } else {
      event.*field.number = st.Int(column);
    }
  }
  return event;
}

// A file that a newer release laid out is left to it: this one would misread its rows, and
// writing would mark it as of this layout.
Error CheckLayout(storage::sql::Connection& db) {
  auto st = db.Prepare("PRAGMA user_version");
  if (!st) return st.error();
  auto row = st->Step();
  if (!row) return row.error();
  const int64_t version = *row ? st->Int(0) : 0;
  if (version <= kLayoutVersion) return {};
  return Error("history file of layout version " + std::to_string(version) + ", newer than this release's " +
               std::to_string(kLayoutVersion));
}

}  // namespace

std::string HistoryPathBeside(const std::string& databaseFile) {
  if (databaseFile.empty()) return "";
  std::filesystem::path path(databaseFile);
  std::filesystem::path name = path.stem();
  name += "-history";
  name += path.extension();
  return (path.parent_path() / name).string();
}

HistoryFile::HistoryFile(std::string path, storage::sql::OpenMode mode, std::chrono::milliseconds busyTimeout)
    : db_(std::move(path), busyTimeout, mode) {
  // A reader trusts the table to be there: a file without it is not a history file.
  tableReady_ = mode == storage::sql::OpenMode::ReadOnly;
}

Error HistoryFile::ensureTable() {
  if (tableReady_) return {};
  // The log is copied back every megabyte and cut back to one after that, so that the history
  // beside the database stays as small as its bounds say; appends need little page cache.
  if (!settingsSet_) {
    if (Error err = db_.ExecOnEveryOpen(
            "PRAGMA wal_autocheckpoint = 256; PRAGMA journal_size_limit = 1048576; PRAGMA cache_size = -512;")) {
      return err;
    }
    settingsSet_ = true;
  }
  if (Error err = CheckLayout(db_)) return err;
  static const std::string script = CreateScript();
  if (Error err = db_.Exec(script.c_str())) return err;
  tableReady_ = true;
  return {};
}

Error HistoryFile::Append(std::span<const Event> events, const Retention& retention, int64_t nowMs) {
  if (Error err = ensureTable()) return err;
  if (Error err = db_.Begin()) return err;
  auto rolledBack = [this](Error err) {
    db_.Rollback();
    return err;
  };
  static const std::string insert = InsertText();
  for (const Event& event : events) {
    auto st = db_.Cached(insert);
    if (!st) return rolledBack(st.error());
    if (Error err = BindEvent(*st, event)) return rolledBack(err);
    if (Error err = st->Run()) return rolledBack(err);
  }
  const int64_t ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(retention.maxAge).count();
  if (ageMs > 0) {
    auto st = db_.Cached("DELETE FROM events WHERE time_ms < ?");
    if (!st) return rolledBack(st.error());
    if (Error err = st->BindAll(nowMs - ageMs)) return rolledBack(err);
    if (Error err = st->Run()) return rolledBack(err);
  }
  if (retention.maxEvents > 0) {
    // Only the oldest are ever removed, so the ids that remain are consecutive.
    auto st = db_.Cached("DELETE FROM events WHERE id <= (SELECT MAX(id) FROM events) - ?");
    if (!st) return rolledBack(st.error());
    if (Error err = st->BindAll(retention.maxEvents)) return rolledBack(err);
    if (Error err = st->Run()) return rolledBack(err);
  }
  return db_.Commit();
}

Result<std::vector<Event>> HistoryFile::Read(const EventQuery& query) {
  if (Error err = ensureTable()) return Fail(err);
  if (Error err = CheckLayout(db_)) return Fail(err);
  static const std::string select = SelectText();
  auto st = db_.Prepare(select);
  if (!st) return Fail(st.error());
  const int64_t limit = query.limit > 0 ? query.limit : -1;  // SQLite: a negative limit is none
  if (Error err = st->BindAll(query.sinceMs.value_or(INT64_MIN), query.policyId, limit)) return Fail(err);
  std::vector<Event> events;
  while (true) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    events.push_back(ReadEvent(*st));
  }
  return events;
}

}  // namespace plovet::history
