// Policy documents: an accepted document is kept byte for byte, equals itself, and each of its
// dependencies encodes to JSON that reads back to the same dependency.
#include "fuzz/fuzz_support.h"
#include "model/policy.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

// Dependencies compare their timestamps by instant and offset: a zero offset is written "Z", which
// reads back as UTC.
bool SameDependency(const model::Dependency& a, const model::Dependency& b) {
  return a.Namespace == b.Namespace && a.Path == b.Path && a.TenantID == b.TenantID && a.Role == b.Role &&
         a.Timestamp.SameInstant(b.Timestamp) && a.Timestamp.OffsetSeconds() == b.Timestamp.OffsetSeconds();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto policy = model::NewPolicyFromJSON(text);
  if (!policy) {
    Require(!policy.error().message().empty(), "a rejected document has an error text");
    return 0;
  }
  Require(policy->JSON == text, "the document is kept byte for byte");
  for (const auto& dep : policy->Dependencies) {
    // A timestamp offset beyond 24 hours is read but cannot be written back (see rfc3339_fuzz.cpp).
    if (dep.Timestamp.OffsetSeconds() > 24 * 3600 || dep.Timestamp.OffsetSeconds() < -24 * 3600) continue;
    const std::string encoded = dep.MarshalJSON();
    auto again = model::DependencyFromJSON(encoded);
    Require(again.has_value(), "an encoded dependency parses");
    Require(SameDependency(*again, dep), "an encoded dependency reads back to the same dependency");
    Require(again->MarshalJSON() == encoded, "encoding a dependency is stable");
  }
  auto same = policy->Equal(*policy);
  Require(!same || *same, "a policy equals itself whenever the comparison can be made");
  auto again = model::NewPolicyFromJSON(policy->JSON);
  Require(again.has_value() && *again == *policy, "the kept document reads as the same policy");
  return 0;
}
