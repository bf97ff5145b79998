#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http_headers.h"

// Request data shaped for log records. Secrets never reach a log: the values of credential headers
// and of JSON members that hold secrets or tokens are masked.
namespace plovet::gateways::orvane {

inline constexpr std::string_view kMasked = "[MASKED]";

// The header set as a JSON object of name to list of values.
std::string HeadersForLog(const HeaderMap& headers);

// An encoded JSON request body (null when absent) as JSON; a text that is not JSON becomes a string.
// Past the quoting bound of BoundedText, a JSON string holding the bounded start of the encoding.
std::string JsonBodyForLog(const std::optional<std::string>& body);

// A reply body as text, bounded by BoundedText; JSON replies are re-encoded with their secrets masked.
std::string ReplyForLog(std::string_view reply);

}  // namespace plovet::gateways::orvane
