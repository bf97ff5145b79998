#pragma once

#include <expected>

#include "base/error.h"

#if !defined(__cpp_lib_expected)
#include "base/expected_compat.h"
#endif

namespace plovet {

// Result<T> is a value or the Error that prevented it. Operations that produce nothing
// return a plain Error (no error means success).
#if defined(__cpp_lib_expected)
template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
#else
// Only compilers whose standard library hides std::expected get here (see expected_compat.h).
template <class T>
using Result = compat::expected<T, Error>;

inline compat::unexpected<Error> Fail(Error err) { return compat::unexpected<Error>(std::move(err)); }
#endif

}  // namespace plovet
