#pragma once

#include <string>

#include "base/result.h"
#include "log/logger.h"

namespace plovet::log {

// Where log records go: "file" or "stdout".
using LoggerOutputType = std::string;
// How log records are written: "json" or "text" (empty means text).
using LoggerFormatType = std::string;

// The logger settings of the configuration file (its `log` section).
struct LogConfig {
  LoggerOutputType Type;
  std::string Level;
  LoggerFormatType Format;
  // Always the computed log file path after loading; the file's value is not used.
  std::string Filename;
  int MaxSize = 0;     // megabytes; 0 means 100
  int MaxAge = 0;      // days; 0 keeps rotated files regardless of age
  int MaxBackups = 0;  // 0 keeps all rotated files
  bool Compress = false;

  // The lowest level to write: debug, info, warn, error, dpanic, panic or fatal in any letter case;
  // empty means info.
  Result<plovet::log::Level> LogLevel() const;
};

}  // namespace plovet::log
