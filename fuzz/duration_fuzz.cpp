// Duration texts: a parsed duration formats to a canonical text that parses back to the same value,
// and every value (the first eight bytes read as nanoseconds) formats to a text that parses back.
#include <cstring>

#include "base/duration.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

void RequireRoundTrip(Duration d) {
  const std::string canonical = FormatDuration(d);
  auto again = ParseDuration(canonical);
  Require(again.has_value(), "the canonical text of a duration parses");
  Require(*again == d, "the canonical text of a duration parses to the same duration");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = ParseDuration(fuzz::AsText(data, size));
  if (parsed) {
    RequireRoundTrip(*parsed);
  } else {
    Require(!parsed.error().message().empty(), "a rejected duration text has an error text");
  }
  if (size >= sizeof(int64_t)) {
    int64_t nanos = 0;
    std::memcpy(&nanos, data, sizeof nanos);
    RequireRoundTrip(Duration{nanos});
  }
  return 0;
}
