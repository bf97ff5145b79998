#pragma once

#include <expected>

#include "base/error.h"

#if !defined(__cpp_lib_expected)
#include "base/expected_compat.h"
#endif

namespace plovet {

#if defined(__cpp_lib_expected)
template <class T, class E>
using Expected = std::expected<T, E>;
using Unexpected = std::unexpected<Error>;
#else
// Only compilers whose standard library hides std::expected get here (see expected_compat.h).
template <class T, class E>
using Expected = compat::expected<T, E>;
using Unexpected = compat::unexpected<Error>;
#endif

// Result<T> is a value or the Error that prevented it. Operations that produce nothing
// return a plain Error (no error means success).
template <class T>
using Result = Expected<T, Error>;

inline Unexpected Fail(Error err) { return Unexpected(std::move(err)); }

}  // namespace plovet
