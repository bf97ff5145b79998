#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovet {

// Standard Base64 (RFC 4648, alphabet A-Z a-z 0-9 + /, padded with '=').
std::string Base64Encode(std::string_view bytes);

// Decodes standard padded Base64. Anything else (a character outside the alphabet, a length that
// is not a multiple of four, misplaced padding, non-zero trailing bits) is an error whose text
// names only the offset of the first illegal byte, never the input itself.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace plovet
