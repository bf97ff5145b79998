/*
 * Decodes a JSON error reply into DomainError; the "debug" object goes through the Decode overload
 * for its own type.
 */
#include "gateways/domain_error.h"

#include "gateways/json_codec.h"

namespace plovet::gateways {

Error Decode(const jsoncodec::Json& j, DomainErrorDebugSection& out, std::string_view) {
  return jsoncodec::ObjectReader(j, "DomainErrorDebugSection").Field("msg", out.Msg).Finish();
}

Error Decode(const jsoncodec::Json& j, DomainError& out, std::string_view) {
  return jsoncodec::ObjectReader(j, "DomainError")
      .Field("domain", out.Domain)
      .Field("code", out.Code)
      .Field("debug", out.Debug)
      .Finish();
}

Result<DomainError> NewDomainErrorFromResponse(std::string_view reply) {
  DomainError decoded;
  // Only the text of the decoding error is passed on: it is not wrapped, so the cause cannot be
  // looked up later.
  if (Error err = jsoncodec::Unmarshal(reply, decoded)) {
    return Fail(Error("unmarshaling domain error: " + err.message()));
  }
  return decoded;
}

}  // namespace plovet::gateways
