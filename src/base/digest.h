#pragma once

#include <array>
#include <string_view>

namespace plovet {

// The SHA-256 digest of a text: what a cache keeps in place of a document to tell later whether
// another text is that document, without keeping it. Unlike a hash table's 64-bit hash, a
// collision is not to be expected, even of texts made to collide.
using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest Sha256(std::string_view text);

}  // namespace plovet
