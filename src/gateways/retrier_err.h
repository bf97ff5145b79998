#pragma once

#include <string>

#include "base/error.h"

namespace plovet::gateways {

// RetrierErr is the outcome of one attempt as the retry rules see it: the HTTP status (424 when
// the attempt failed at transport level), the transport failure if any, and a message (left
// empty by this system). It travels as the typed detail of an Error whose text is
// "<Status>: <Message>"; find it with err.As<RetrierErr>().
struct RetrierErr : Error::Detail {
  Error Err;
  int Status = 0;
  std::string Message;

  // The error carrying this outcome; the transport failure, if any, stays recognisable in its chain.
  static Error Make(int status, Error err = {}, std::string message = {});
};

}  // namespace plovet::gateways
