// Local API request bodies: an accepted body's fields, written back as JSON, read back the same.
#include "fuzz/fuzz_support.h"
#include "model/json_doc.h"
#include "server/request_bodies.h"

using namespace plovet;
using plovet::fuzz::Require;
using plovet::jsondoc::QuoteString;

namespace {

// Writes all five keys even when a field is empty. A field added to runRequest needs a key here
// and a comparison in the fuzz target, or its loss would go unnoticed.
std::string Encode(const server::runRequest& r) {
  std::string ids = "[";
  // The comma precedes each id but the first: ids a and b give ["a","b"], and no ids give [].
  for (size_t i = 0; i < r.contextIds.size(); ++i) ids += (i ? "," : "") + QuoteString(r.contextIds[i]);
  ids += "]";
  return "{\"policyId\":" + QuoteString(r.policyId) + ",\"contextIds\":" + ids + ",\"tag\":" + QuoteString(r.tag) +
         ",\"state\":" + QuoteString(r.state) + ",\"arg\":" + QuoteString(r.arg) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);

  auto sched = server::ParseSchedRequest(body);
  if (sched) {
    auto again = server::ParseSchedRequest("{\"ID\":" + QuoteString(sched->id) + "}");
    Require(again.has_value() && again->id == sched->id, "a schedule callback body reads back the same");
  } else {
    Require(!sched.error().message().empty(), "a rejected body has an error text");
  }

  // The same bytes are tried here whether or not they passed as a schedule body, so neither branch
  // above may return early.
  auto run = server::ParseRunRequest(body);
  if (run) {
    auto again = server::ParseRunRequest(Encode(*run));
    Require(again.has_value(), "an encoded run request parses");
    // Fields are compared, not texts, since the input's spacing and member order may differ from
    // what Encode writes.
    Require(again->policyId == run->policyId && again->contextIds == run->contextIds && again->tag == run->tag &&
                again->state == run->state && again->arg == run->arg,
            "a run request body reads back the same");
  } else {
    Require(!run.error().message().empty(), "a rejected body has an error text");
  }
  return 0;
}
