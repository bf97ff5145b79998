#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace plovet::server {

// The body of a schedule callback.
struct schedRequest {
  std::string id;
};

// The body of a run-now request.
struct runRequest {
  std::string policyId;
  std::vector<std::string> contextIds;
  std::string tag;
  std::string state;
  std::string arg;
};

// Decode a request body: a JSON object whose keys match the fields regardless of letter case;
// missing keys and nulls leave a field empty, other keys are ignored, a value of the wrong type is
// an error. The errors are the JSON parser's texts.
Result<schedRequest> ParseSchedRequest(std::string_view body);
Result<runRequest> ParseRunRequest(std::string_view body);

}  // namespace plovet::server
