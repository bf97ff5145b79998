// The JSON document reader: every accepted value remembers exactly the text it was written as,
// and its generic form encodes to JSON that reads back to the same generic value.
#include "fuzz/fuzz_support.h"
#include "model/json_doc.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Each value's raw text is itself a document of the same kind; checked a few levels deep only,
// since a reparse per node would make deep inputs quadratic.
void CheckRaw(const jsondoc::Value& v, int levels) {
  Require(!v.raw.empty(), "a value has a raw text");
  auto again = jsondoc::Parse(v.raw);
  Require(again.has_value(), "a value's raw text parses on its own");
  Require(again->kind == v.kind, "a value's raw text has the value's kind");
  Require(again->text == v.text && again->items.size() == v.items.size() &&
              again->members.size() == v.members.size(),
          "a value's raw text reads as the same value");
  if (levels == 0) return;
  for (const auto& item : v.items) CheckRaw(item, levels - 1);
  for (const auto& [key, member] : v.members) CheckRaw(member, levels - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto doc = jsondoc::Parse(text);
  if (!doc) {
    Require(!doc.error().message().empty(), "a rejected document has an error text");
    return 0;
  }
  Require(doc->raw == Trim(text), "the root's raw text is the document without surrounding white space");
  CheckRaw(*doc, 2);

  auto generic = jsondoc::ToGeneric(*doc);
  if (!generic) return 0;  // a number beyond a double's range
  auto encoded = jsondoc::EncodeGeneric(*generic);
  Require(encoded.has_value(), "a generic value read from JSON encodes");
  auto reread = jsondoc::Parse(*encoded);
  Require(reread.has_value(), "an encoded generic value parses");
  auto regeneric = jsondoc::ToGeneric(*reread);
  Require(regeneric.has_value() && *regeneric == *generic, "an encoded generic value reads back to itself");
  auto reencoded = jsondoc::EncodeGeneric(*regeneric);
  Require(reencoded.has_value() && *reencoded == *encoded, "encoding is stable");
  return 0;
}
