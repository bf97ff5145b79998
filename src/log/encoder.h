#pragma once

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
};

// The JSON line encoder and the tab-separated text encoder; each returns one line with its line feed.
std::string EncodeJson(const Record& record);
std::string EncodeText(const Record& record);

}  // namespace plovet::log
