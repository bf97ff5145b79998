// The structured error record's JSON form: an accepted record always encodes, and its encoding
// reads back to the same record and encodes to the same bytes.
#include "fuzz/fuzz_support.h"
#include "model/error_record.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = errors::ErrorFromJSON(fuzz::AsText(data, size));
  if (!record) {
    Require(!record.error().message().empty(), "a rejected record has an error text");
    return 0;
  }
  auto encoded = record->MarshalJSON();
  Require(encoded.has_value(), "a record read from JSON encodes");
  auto again = errors::ErrorFromJSON(*encoded);
  Require(again.has_value(), "an encoded record parses");
  Require(*again == *record, "an encoded record reads back to the same record");
  auto reencoded = again->MarshalJSON();
  Require(reencoded.has_value() && *reencoded == *encoded, "encoding is stable");
  Require(again->Text() == record->Domain + ":" + record->Code, "the error text is domain:code");
  return 0;
}
