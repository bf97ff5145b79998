#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plovet {

// Uuid is a 16-byte identifier. Parse accepts the canonical 8-4-4-4-12 form, the same in braces,
// the "urn:uuid:" form and 32 bare hexadecimal digits, in any letter case.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Result<Uuid> Parse(std::string_view text);
  // A random version 4 UUID.
  static Uuid NewRandom();
  // The canonical lower-case 8-4-4-4-12 form.
  std::string String() const;
  bool IsNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace plovet
