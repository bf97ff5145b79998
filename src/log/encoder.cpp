#include "log/encoder.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace plovet::log {

// Minimal encoders; the exact formats are completed with the logger configuration.
std::string EncodeJson(const Record& record) {
  nlohmann::ordered_json j;
  j["msg"] = std::string(record.msg);
  return j.dump() + "\n";
}

std::string EncodeText(const Record& record) { return std::string(record.msg) + "\n"; }

}  // namespace plovet::log
