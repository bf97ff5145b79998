#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace plovet::log {

enum class Level : int8_t { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };
enum class Format { Text, Json };

// A JSON value already encoded (lists and objects in log fields).
struct RawJson {
  std::string text;
};

using Value = std::variant<std::string, int64_t, bool, Duration, SystemTime, RawJson>;

// One typed field of a log record.
struct Field {
  std::string key;
  Value value;
};

Field Str(std::string key, std::string value);
Field Int(std::string key, int64_t value);
Field Bool(std::string key, bool value);
Field Dur(std::string key, Duration value);
Field Time(std::string key, SystemTime value);
Field Json(std::string key, std::string encoded_json);
// The error's message under the key "error".
Field Err(const Error& err);

// Sink receives encoded records, one whole line (with its line feed) per call. Implementations
// must be safe for concurrent calls and write each record through (no buffer that only Sync empties).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
  virtual void Sync() {}
};

// Logger writes records at or above its level through its encoder to its sink. Safe to share
// between threads; cheap to call at a disabled level.
class Logger {
 public:
  Logger(std::shared_ptr<Sink> sink, Format format, Level level, std::string name,
         std::shared_ptr<const Clock> clock = nullptr);

  // A logger that writes nothing.
  static std::shared_ptr<Logger> Discard();

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const;
  void Log(Level level, std::string_view msg, const std::vector<Field>& fields) const;
  void Sync() const;

  bool Enabled(Level level) const { return sink_ != nullptr && level >= level_; }
  const std::string& name() const { return name_; }

 private:
  std::string Encode(Level level, std::string_view msg, const Field* fields, size_t count) const;

  std::shared_ptr<Sink> sink_;
  Format format_;
  Level level_;
  std::string name_;
  std::shared_ptr<const Clock> clock_;
};

// MemorySink keeps every record; for tests and for the stand-in's own logs.
class MemorySink final : public Sink {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> Lines() const;
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace plovet::log
