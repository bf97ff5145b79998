// The plan document that plovetctl reads from the service: any text is read or refused without a
// crash, and an accepted plan written again reads as the same plan.
#include "fuzz/fuzz_support.h"
#include "plan/plan_json.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plan = plan::FromJson(fuzz::AsText(data, size));
  if (!plan) {
    Require(!plan.error().message().empty(), "a refused document has an error text");
    return 0;
  }
  auto again = plan::FromJson(plan::ToJson(*plan));
  Require(again.has_value() && *again == *plan, "a plan written again reads the same");
  return 0;
}
