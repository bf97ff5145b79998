// The policy manager's listings: every item is kept as exactly the bytes of the reply, each of
// which is a JSON document on its own, and whose compacted form is JSON again.
#include "fuzz/fuzz_support.h"
#include "gateways/polm/wire.h"
#include "model/json_doc.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

void CheckRawItem(std::string_view body, const std::string& item) {
  Require(!item.empty() && body.find(item) != std::string_view::npos, "an item is bytes of the reply");
  Require(jsondoc::Parse(item).has_value(), "an item is a JSON document on its own");
  auto compact = gateways::polm::EncodeRawJSON(item);
  Require(compact.has_value(), "an item can be embedded in an outgoing record");
  auto reparsed = jsondoc::Parse(*compact);
  Require(reparsed.has_value(), "an embedded item is JSON");
  Require(reparsed->kind == jsondoc::Parse(item)->kind, "embedding keeps the item's kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  if (auto apps = gateways::polm::DecodeGetApplicationsResponse(body)) {
    for (const auto& item : apps->Items) CheckRawItem(body, item);
  } else {
    Require(!apps.error().message().empty(), "a rejected listing has an error text");
  }
  if (auto policies = gateways::polm::DecodeGetPoliciesResponse(body)) {
    for (const auto& entry : policies->Items) {
      for (const auto& item : entry.Policy) CheckRawItem(body, item);
    }
  } else {
    Require(!policies.error().message().empty(), "a rejected listing has an error text");
  }
  return 0;
}
