#pragma once

#include <expected>

#include "base/error.h"

namespace plovet {

// Result<T> is a value or the Error that prevented it. Operations that produce nothing
// return a plain Error (no error means success).
template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace plovet
