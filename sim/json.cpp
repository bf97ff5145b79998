/*
 * Turns the parser's exceptions into an error result that carries their text.
 */
#include "sim/json.h"

namespace plovet::sim {

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(Error(std::string("invalid JSON: ") + e.what()));
  }
}

}  // namespace plovet::sim
