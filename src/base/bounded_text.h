#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plovet {

// The most bytes of an outside text (a reply body, an id from a service) that an error text or a
// log field quotes, so that a huge reply cannot turn into a huge error or log line.
inline constexpr size_t kQuotedTextLimit = 2048;

// `text` as it is when it holds at most `limit` bytes; otherwise its start, cut at `limit` bytes or
// just before (never inside a UTF-8 character), followed by "...(truncated, N bytes)" with the
// full size N.
std::string BoundedText(std::string_view text, size_t limit = kQuotedTextLimit);

}  // namespace plovet
