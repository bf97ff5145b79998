#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log/logger.h"

namespace plovet::log {

// One record as the encoders see it.
struct Record {
  Level level;
  SystemTime time;
  std::string_view name;
  std::string_view msg;
  const Field* fields;
  size_t field_count;
  // The zone offset east of UTC for the time stamps; the process's local zone when absent.
  std::optional<int> utc_offset_seconds;
};

// The JSON line encoder and the tab-separated text encoder; each returns one line with its line feed.
std::string EncodeJson(const Record& record);
std::string EncodeText(const Record& record);

// A time stamp as records write it: 2006-01-02T15:04:05.000-0700, with Z for a zero offset.
std::string FormatLogTime(SystemTime t, std::optional<int> utc_offset_seconds = std::nullopt);

// Lower-case and capital level names (info, INFO).
std::string_view LevelName(Level level);
std::string_view CapitalLevelName(Level level);

}  // namespace plovet::log
