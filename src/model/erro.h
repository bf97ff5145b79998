#pragma once

#include "base/error.h"

namespace plovet::erro {

// Is reports whether err's text ends in target's text after any chain of "context: cause"
// wrappings: the last ":"-separated piece of err's text, trimmed of white space at both ends,
// equals target's text exactly.
bool Is(const Error& err, const Error& target);

}  // namespace plovet::erro
