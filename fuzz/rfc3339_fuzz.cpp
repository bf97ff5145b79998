// RFC 3339 times: an accepted text formats (with and without fraction) to texts that parse back to
// the same instant in the same offset.
#include "base/rfc3339.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {
constexpr int32_t kLargestWrittenOffset = 24 * 3600;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = ParseRFC3339(fuzz::AsText(data, size));
  if (!parsed) {
    Require(!parsed.error().message().empty(), "a rejected time has an error text");
    return 0;
  }
  const Time& t = *parsed;
  // Offsets up to 24:60 are read, as Go reads them, but one beyond 24 hours is written as 25:00 or
  // more, which no reader takes back: such times do not round-trip, in Go either.
  if (t.OffsetSeconds() > kLargestWrittenOffset || t.OffsetSeconds() < -kLargestWrittenOffset) return 0;
  const std::string nano = FormatRFC3339Nano(t);
  auto again = ParseRFC3339(nano);
  Require(again.has_value(), "the RFC3339Nano text of a parsed time parses");
  Require(again->SameInstant(t), "the RFC3339Nano text keeps the instant");
  Require(again->OffsetSeconds() == t.OffsetSeconds(), "the RFC3339Nano text keeps the offset");
  Require(FormatRFC3339Nano(*again) == nano, "formatting a reparsed time gives the same text");

  auto seconds = ParseRFC3339(FormatRFC3339(t));
  Require(seconds.has_value(), "the RFC3339 text of a parsed time parses");
  Require(seconds->UnixSeconds() == t.UnixSeconds() && seconds->Nanoseconds() == 0,
          "the RFC3339 text keeps the whole seconds and drops the fraction");
  return 0;
}
