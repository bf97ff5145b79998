#include "storage/sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace plovet::storage::sql {

namespace {

// The connection's last error: SQLite's message, followed by the operating system's reason where
// SQLite says it is meaningful (a file that cannot be opened, an I/O error).
Error ErrorOf(sqlite3* db, int rc) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int primary = (db != nullptr ? sqlite3_errcode(db) : rc) & 0xFF;
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if (db != nullptr && (primary == SQLITE_CANTOPEN || (primary == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM))) {
    const int errnum = sqlite3_system_errno(db);
    if (errnum != 0) {
      std::string reason = std::strerror(errnum);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      text += ": " + reason;
    }
  }
  return Error(std::move(text));
}

std::string GoQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Error ScanError(const Statement& st, int column, const std::string& reason) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name " + GoQuote(st.Name(column)) +
               ": " + reason);
}

// Creates a missing database file for its owner alone. SQLite would create it with its default
// mode 0644, and gives the rollback journal, WAL and shared-memory files the mode of the database
// file. An existing file, and a path SQLite does not read as a file name, are left to SQLite.
void CreateOwnerOnly(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Connection::Connection(std::string path, std::chrono::milliseconds busy_timeout, OpenMode mode)
    : path_(std::move(path)), busy_timeout_(busy_timeout), mode_(mode) {}

Connection::~Connection() {
  for (auto& [text, cached] : cache_) sqlite3_finalize(cached.stmt);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Error Connection::Open() {
  if (db_ != nullptr) return {};
  if (mode_ != OpenMode::ReadOnly) CreateOwnerOnly(path_);
  sqlite3* db = nullptr;
  const int access = mode_ == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path_.c_str(), &db, access | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = ErrorOf(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout_.count()));
  // Where the log mode cannot be had (a file that is no database, a read-only medium), the next
  // statement reports what is wrong; the database then keeps the mode it has.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  for (const auto& script : set_up_) {
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      Error err = ErrorOf(db, SQLITE_ERROR);
      sqlite3_close_v2(db);
      return err;
    }
  }
  db_ = db;
  return {};
}

// SQLite opens a file that cannot be opened for writing read-only, and such a connection stays
// read-only for its life, whatever becomes of the file. Outside a transaction it is closed here
// (statements still held keep it alive until they are finalised), so that the next statement opens
// the file afresh.
void Connection::ReopenIfReadOnly() {
  if (mode_ == OpenMode::ReadOnly || db_ == nullptr || sqlite3_db_readonly(db_, "main") != 1 || sqlite3_get_autocommit(db_) == 0) return;
  // The statement cache belongs to the connection being closed; a statement still handed out keeps
  // the connection as it is until a later call.
  for (const auto& [text, cached] : cache_) {
    if (cached.in_use) return;
  }
  for (auto& [text, cached] : cache_) sqlite3_finalize(cached.stmt);
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Error Connection::ExecOnEveryOpen(std::string script) {
  if (Error err = Exec(script.c_str())) return err;
  set_up_.push_back(std::move(script));
  return {};
}

Error Connection::LastError() const { return ErrorOf(db_, SQLITE_ERROR); }

Error Connection::Exec(const char* script) {
  ReopenIfReadOnly();
  if (Error err = Open()) return err;
  const int rc = sqlite3_exec(db_, script, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return ErrorOf(db_, rc);
  return {};
}

Result<Statement> Connection::Prepare(std::string_view sql) {
  if (Error err = Open()) return Fail(err);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = ErrorOf(db_, rc);
    sqlite3_finalize(stmt);
    return Fail(err);
  }
  return Statement(db_, stmt);
}

Result<Statement> Connection::Cached(std::string_view sql) {
  if (Error err = Open()) return Fail(err);
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    if (found->second.in_use) return Prepare(sql);
    found->second.in_use = true;
    return Statement(db_, found->second.stmt, &found->second.in_use);
  }
  auto prepared = Prepare(sql);
  if (!prepared) return prepared;
  auto [entry, inserted] = cache_.emplace(std::string(sql), CachedStatement{prepared->stmt_, true});
  prepared->stmt_ = nullptr;
  return Statement(db_, entry->second.stmt, &entry->second.in_use);
}

Error Connection::Begin() { return Exec("BEGIN"); }

Error Connection::Commit() {
  Error err = Exec("COMMIT");
  if (err && db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return err;
}

Error Connection::Rollback() {
  if (db_ == nullptr || sqlite3_get_autocommit(db_) != 0) return {};
  return Exec("ROLLBACK");
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), in_use_(other.in_use_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    stmt_ = other.stmt_;
    in_use_ = other.in_use_;
    other.stmt_ = nullptr;
    other.in_use_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  in_use_ = nullptr;
}

Error Statement::LastError() const { return ErrorOf(db_, SQLITE_ERROR); }

Error Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return LastError();
  }
  return {};
}

Error Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return LastError();
  return {};
}

Error Statement::Bind(int index, bool value) { return Bind(index, static_cast<int64_t>(value ? 1 : 0)); }

Error Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return LastError();
  return {};
}

Result<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(ErrorOf(db_, rc));
}

Error Statement::Run() {
  while (true) {
    auto row = Step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
int Statement::Type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string Statement::Name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

Error ScanText(const Statement& st, int column, std::string& out) {
  if (st.IsNull(column)) return ScanError(st, column, "converting NULL to string is unsupported");
  out = st.Text(column);
  return {};
}

Error ScanInt(const Statement& st, int column, int64_t& out) {
  switch (st.Type(column)) {
    case SQLITE_NULL:
      return ScanError(st, column, "converting NULL to int is unsupported");
    case SQLITE_INTEGER:
      out = st.Int(column);
      return {};
    default: {
      const std::string text = st.Text(column);
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || ptr != text.data() + text.size()) {
        return ScanError(st, column, "converting driver.Value type string (" + GoQuote(text) + ") to a int: invalid syntax");
      }
      out = v;
      return {};
    }
  }
}

Error ScanBool(const Statement& st, int column, bool& out) {
  switch (st.Type(column)) {
    case SQLITE_NULL:
      return ScanError(st, column, "converting NULL to bool is unsupported");
    case SQLITE_INTEGER:
      out = st.Int(column) > 0;
      return {};
    default: {
      const std::string text = st.Text(column);
      if (text == "1" || text == "true" || text == "t" || text == "TRUE" || text == "True" || text == "T") {
        out = true;
        return {};
      }
      if (text == "0" || text == "false" || text == "f" || text == "FALSE" || text == "False" || text == "F") {
        out = false;
        return {};
      }
      return ScanError(st, column, "sql/driver: couldn't convert " + GoQuote(text) + " into type bool");
    }
  }
}

}  // namespace plovet::storage::sql
