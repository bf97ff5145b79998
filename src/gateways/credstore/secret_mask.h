#pragma once

#include <string>
#include <string_view>

namespace plovet::gateways::credstore {

// The text with every occurrence of the secret masked: its plain form, its standard Base64 form
// and its JSON-escaped form (as a reply that echoes the request would hold them) each become
// "[secret]". An empty secret changes nothing.
std::string MaskSecret(std::string_view text, std::string_view secret);

}  // namespace plovet::gateways::credstore
