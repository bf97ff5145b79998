#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace plovet::sim {

// JSON documents of the stand-in keep their keys in the order written.
using Json = nlohmann::ordered_json;

// Parses a JSON text; a syntax error becomes an Error.
Result<Json> ParseJson(std::string_view text);

}  // namespace plovet::sim
