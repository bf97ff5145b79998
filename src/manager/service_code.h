#pragma once

#include <string_view>

#include "base/error.h"

namespace plovet::manager {

// True when the text of `err` holds a structured error record (a JSON object, as a service's reply
// body that a layer quoted into its text) whose code is exactly `code`. Words that only contain the
// code, or a record that mentions it in its message, do not count.
bool CarriesServiceCode(const Error& err, std::string_view code);

}  // namespace plovet::manager
