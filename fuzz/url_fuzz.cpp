// The local API's request targets: a parsed query, encoded again, parses to the same values, and
// a path element escaped for the wire unescapes to itself.
#include "base/query.h"
#include "fuzz/fuzz_support.h"
#include "net/url.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  const net::QueryValues values = net::ParseQuery(text);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) pairs.emplace_back(key, value);
  }
  Require(net::ParseQuery(EncodeQuery(pairs)) == values, "an encoded query parses to the same values");

  const std::string path = net::PathUnescape(text);
  Require(path.size() <= text.size(), "unescaping never lengthens a path");
  Require(net::PathUnescape(PathSegmentEscape(text)) == text, "an escaped path element unescapes to itself");
  return 0;
}
