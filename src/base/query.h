#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovet {

// Query-string escaping and form encoding as URL query parameters are written on the wire:
// unreserved characters (letters, digits, '-', '_', '.', '~') stay, a space becomes '+',
// every other byte becomes %XX with upper-case hex digits.
std::string QueryEscape(std::string_view text);

// Escapes one element of a URL path: characters that may stand in a path element as they are
// (unreserved ones and ! $ & ' ( ) * + , ; = : @) stay, every other byte, '/' and '%' included,
// becomes %XX, so the text can never reach past its own element.
std::string PathSegmentEscape(std::string_view text);

// Encodes key/value pairs as "k1=v1&k2=v2", sorted by key (stable for equal keys), each escaped.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

}  // namespace plovet
