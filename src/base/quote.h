#pragma once

#include <string>
#include <string_view>

namespace plovet {

// The text in double quotes with escapes: quotes and backslashes escaped, control characters and
// invalid UTF-8 written as \a \b \f \n \r \t \v, \xHH, \uHHHH; printable characters kept as they are.
std::string Quote(std::string_view text);

// The text with control characters and invalid UTF-8 escaped as Quote does, without quotes around
// it and with quotes and backslashes kept: safe to print on an operator's terminal.
std::string EscapeControls(std::string_view text);

}  // namespace plovet
