// UUID texts: an accepted text has a canonical form of 36 lower-case characters that parses back
// to the same bytes.
#include "base/uuid.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = Uuid::Parse(fuzz::AsText(data, size));
  if (!parsed) {
    Require(!parsed.error().message().empty(), "a rejected UUID has an error text");
    return 0;
  }
  const std::string canonical = parsed->String();
  Require(canonical.size() == 36, "the canonical form has 36 characters");
  for (char c : canonical) Require(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "lower-case hex");
  auto again = Uuid::Parse(canonical);
  Require(again.has_value() && *again == *parsed, "the canonical form parses to the same UUID");
  return 0;
}
