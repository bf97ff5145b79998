// Error replies of the agent core and the services behind it: a rejected reply says so in the
// documented words; an accepted one, written back as JSON, decodes to the same fields.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "gateways/domain_error.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = gateways::NewDomainErrorFromResponse(fuzz::AsText(data, size));
  if (!reply) {
    Require(reply.error().message().starts_with("unmarshaling domain error: "), "the error names what failed");
    return 0;
  }
  const nlohmann::json written{{"domain", reply->Domain}, {"code", reply->Code}, {"debug", {{"msg", reply->Debug.Msg}}}};
  auto again = gateways::NewDomainErrorFromResponse(written.dump());
  Require(again.has_value(), "a written error reply decodes");
  Require(again->Domain == reply->Domain && again->Code == reply->Code && again->Debug.Msg == reply->Debug.Msg,
          "a written error reply decodes to the same fields");
  return 0;
}
