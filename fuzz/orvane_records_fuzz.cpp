// The orvane client's record decoding: the first byte picks a record, the rest is its JSON. An
// accepted record encodes to JSON that decodes to a record encoding to the same bytes.
#include "fuzz/fuzz_support.h"
#include "orvane/records_json.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

template <class T>
void Check(std::string_view text) {
  T record{};
  if (Error err = jsoncodec::Unmarshal(text, record)) {
    Require(!err.message().empty(), "a rejected record has an error text");
    return;
  }
  const std::string encoded = orvane::Marshal(record);
  T again{};
  Require(!jsoncodec::Unmarshal(encoded, again), "an encoded record decodes");
  Require(orvane::Marshal(again) == encoded, "an encoded record decodes to a record with the same encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0: Check<orvane::OAuth2Token>(text); break;
    case 1: Check<orvane::OAuth2Client>(text); break;
    case 2: Check<orvane::Status>(text); break;
    case 3: Check<orvane::Identity>(text); break;
    case 4: Check<orvane::Environment>(text); break;
    case 5: Check<orvane::Registration>(text); break;
    case 6: Check<std::vector<orvane::Unit>>(text); break;
    case 7: Check<orvane::UnitInfo>(text); break;
    case 8: Check<orvane::TCPForwardingTable>(text); break;
    case 9: Check<orvane::Location>(text); break;
    default: Check<orvane::HostAliasTable>(text); break;
  }
  return 0;
}
