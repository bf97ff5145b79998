#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace plovet::fuzz {

// The fuzzer's input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when a property of a parser does not hold; libFuzzer then keeps the input as a
// crash file, so a violated property is reported like any crash.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  __builtin_trap();
}

}  // namespace plovet::fuzz
