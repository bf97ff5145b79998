#pragma once

#include "base/error.h"

namespace plovet::gateways {

// The agent core has no route for the requested path (its 404 with domain AGENT_CORE and code
// NOT_FOUND or UNKNOWN_PROXY_ROUTE). Recognised by identity: err.Has(ErrUnknownProxyRoute()).
const Error& ErrUnknownProxyRoute();

// A reply that should hold a JSON record does not decode.
const Error& ErrDecodeJSON();

}  // namespace plovet::gateways
