#pragma once

#include <string_view>

#include "base/error.h"
#include "model/json_doc.h"

namespace plovet::jsondoc {

// The reader's error for a whole JSON value of the wrong kind:
// "json: cannot unmarshal <kind> into Go value of type <type>".
Error NotOfType(const Value& v, std::string_view type);

}  // namespace plovet::jsondoc
