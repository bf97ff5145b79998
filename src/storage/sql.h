#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plovet::storage::sql {

class Statement;

// How a connection opens its file: for reading and writing (created when missing), or for reading
// only (a missing file is an error; every write fails with "attempt to write a readonly database").
enum class OpenMode { ReadWrite, ReadOnly };

// Connection is one SQLite connection to a database file, opened at its first statement (so a file
// that cannot be opened fails there, not at construction). The file is created when missing, for
// its owner alone (its journals take its mode); an existing file that is not a database is never
// rewritten: its statements fail. A connection that could only open the file read-only is opened
// afresh before the next script or transaction, so a file that becomes writable is written again. Waits up to five
// `busy_timeout` (five seconds unless told) for a lock held by another connection, then fails with
// "database is locked".
// The database is kept in write-ahead-log mode with synchronous=NORMAL: a commit appends to the
// "-wal" file beside the database without waiting for the disk, and the disk is synchronised only
// when the log is copied back (checkpoints). A killed process loses nothing; a power cut can lose
// the last commits but never leaves a damaged database. Readers of other connections are not
// blocked by a writer. While a connection is open the files "<db>-wal" and "<db>-shm" exist.
// Not safe for concurrent use: the owner serialises all calls.
class Connection {
 public:
  explicit Connection(std::string path, std::chrono::milliseconds busy_timeout = std::chrono::seconds(5),
                      OpenMode mode = OpenMode::ReadWrite);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a fixed script of one or more statements without parameters.
  Error Exec(const char* script);
  // Runs a set-up script now and again whenever the connection is opened afresh (settings such as
  // PRAGMA foreign_keys belong to a connection, not to the file).
  Error ExecOnEveryOpen(std::string script);
  // Prepares one statement; values are bound to its "?" parameters, never spliced into the text.
  Result<Statement> Prepare(std::string_view sql);
  // Like Prepare, but the statement is prepared once per connection and handed out again on later
  // calls with the same text: when the returned handle goes away the statement is reset and its
  // values cleared instead of finalised. For fixed texts only (each text stays prepared for the
  // connection's life). A text whose statement is still held elsewhere is prepared anew.
  Result<Statement> Cached(std::string_view sql);
  // Transaction control. Commit rolls back when the commit itself fails and leaves the
  // transaction open, so that a failed commit never leaves a transaction behind.
  Error Begin();
  Error Commit();
  Error Rollback();

 private:
  Error Open();
  void ReopenIfReadOnly();
  Error LastError() const;

  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::string path_;
  std::chrono::milliseconds busy_timeout_;
  std::vector<std::string> set_up_;
  OpenMode mode_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> cache_;
};

// Statement is one prepared statement; finalised when it goes away. Move-only.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A statement of a connection's cache: given back (reset, values cleared) instead of finalised.
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  Error Bind(int index, std::string_view text);
  Error Bind(int index, int64_t value);
  Error Bind(int index, bool value);
  Error BindNull(int index);

  // Binds the values to parameters 1..n in order.
  template <class... Args>
  Error BindAll(const Args&... args) {
    int index = 0;
    Error err;
    ((err = err ? err : BindOne(++index, args)), ...);
    return err;
  }

  // Advances to the next row: true with a row, false when done.
  Result<bool> Step();
  // Runs the statement to its end.
  Error Run();

  int ColumnCount() const;
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Name(int column) const;
  // The column's storage class as SQLite reports it (SQLITE_INTEGER, SQLITE_TEXT, ...).
  int Type(int column) const;

 private:
  Error BindOne(int index, std::string_view v) { return Bind(index, v); }
  Error BindOne(int index, const std::string& v) { return Bind(index, std::string_view(v)); }
  Error BindOne(int index, const char* v) { return Bind(index, std::string_view(v)); }
  Error BindOne(int index, int64_t v) { return Bind(index, v); }
  Error BindOne(int index, int v) { return Bind(index, static_cast<int64_t>(v)); }
  Error BindOne(int index, bool v) { return Bind(index, v); }
  Error BindOne(int index, std::nullptr_t) { return BindNull(index); }
  Error LastError() const;

  friend class Connection;
  void Release();

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_ = nullptr;
};

// Readers of one column of the current row with the conversion rules of Go's database/sql; their
// errors read "sql: Scan error on column index N, name \"col\": ...".
Error ScanText(const Statement& st, int column, std::string& out);
Error ScanInt(const Statement& st, int column, int64_t& out);
Error ScanBool(const Statement& st, int column, bool& out);

}  // namespace plovet::storage::sql
