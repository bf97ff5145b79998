// Base64: decoding is strict, so an accepted text is exactly the encoding of what it decodes to;
// and any bytes survive an encode and decode.
#include "base/base64.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto decoded = Base64Decode(text);
  if (decoded) {
    Require(Base64Encode(*decoded) == text, "an accepted text is the canonical encoding of its bytes");
  } else {
    Require(!decoded.error().message().empty(), "a rejected text has an error text");
  }
  auto back = Base64Decode(Base64Encode(text));
  Require(back.has_value() && *back == text, "encoded bytes decode to themselves");
  return 0;
}
