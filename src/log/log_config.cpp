/*
 * Turns the configured level name into a Level, trying it first as written and then with its ASCII
 * letters lowered. A name that still does not match gives an error quoting the original spelling.
 */
#include "log/log_config.h"

#include <algorithm>
#include <optional>

namespace plovet::log {

namespace {

std::optional<plovet::log::Level> LevelByName(const std::string& name) {
  if (name == "debug" || name == "DEBUG") return plovet::log::Level::Debug;
  if (name == "info" || name == "INFO" || name.empty()) return plovet::log::Level::Info;
  if (name == "warn" || name == "WARN") return plovet::log::Level::Warn;
  if (name == "error" || name == "ERROR") return plovet::log::Level::Error;
  if (name == "dpanic" || name == "DPANIC") return plovet::log::Level::DPanic;
  if (name == "panic" || name == "PANIC") return plovet::log::Level::Panic;
  if (name == "fatal" || name == "FATAL") return plovet::log::Level::Fatal;
  return std::nullopt;
}

}  // namespace

// Inside LogConfig the plain name Level means the string member, so the enum needs its namespace.
Result<plovet::log::Level> LogConfig::LogLevel() const {
  if (auto level = LevelByName(Level)) return *level;
  std::string lower = Level;
  // Changes only A to Z, whatever the locale, so "wArN" becomes "warn".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (auto level = LevelByName(lower)) return *level;
  return Fail(Error("Not valid logger level [" + Level + "]"));
}

}  // namespace plovet::log
