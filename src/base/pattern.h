#pragma once

#include <string_view>

#include "base/result.h"

namespace plovet {

// The error of a malformed pattern (an unclosed or empty class, a bad range, a trailing backslash).
const Error& ErrBadPattern();

// Shell-style file-name matching of a whole name: `*` matches any run of characters other than '/',
// `?` one character other than '/', `[...]` one character of a class of characters and ranges
// (`[^...]` negated), and a backslash takes the next character literally. A malformed pattern is an
// error, also when the name already failed to match an earlier part of it.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

}  // namespace plovet
