#pragma once

#include <string>
#include <string_view>

namespace plovet::ctl {

// Outside text (a unit's answer, a step's error, a stored id) as it may be printed on the operator's
// terminal: control characters (C0, DEL and the C1 range U+0080..U+009F, which terminals read as
// escapes) and the marks that reorder the direction of text become blanks, and bytes that are not
// UTF-8 become '?'. Nothing it holds can then move the cursor, retitle or clear the window, or break
// a line of a table. Other characters are kept as they are.
std::string TerminalText(std::string_view text);

}  // namespace plovet::ctl
