#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace plovet::gateways {

struct DomainErrorDebugSection {
  std::string Msg;  // "msg"
};

// The JSON error reply of the agent core and of the services behind it.
struct DomainError {
  std::string Domain;  // "domain"
  std::string Code;    // "code"
  DomainErrorDebugSection Debug;  // "debug"
};

// Decodes an error reply; a reply that does not decode gives
// "unmarshaling domain error: <decoding error>".
Result<DomainError> NewDomainErrorFromResponse(std::string_view reply);

}  // namespace plovet::gateways
