#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "plan/plan.h"

namespace plovet::plan {

// The plan's JSON document: {"applications": [...], "features": [...], "summary": {...}}, every
// key always present and in the order of the records' fields; absent values are null, lists are
// lists even when empty.
std::string ToJson(const Plan& plan, bool pretty = false);
// Reads a document that ToJson wrote; a document that is not one (a value of the wrong type, not
// JSON) is an error. Missing keys keep their defaults.
Result<Plan> FromJson(std::string_view text);

}  // namespace plovet::plan
