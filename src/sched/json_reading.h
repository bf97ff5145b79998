#pragma once

#include <string_view>

#include "base/error.h"
#include "model/json_doc.h"
#include "model/json_type_error.h"

namespace plovet::sched {

using jsondoc::NotOfType;

}  // namespace plovet::sched
