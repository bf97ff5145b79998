#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace plovet::gateways::units {

// A component refused a deployment (it answered 400). Deploy returns it wrapped together with the
// component path, so callers find it with err.As<ErrPolicyRejected>(). The error carrying it shows
// the text of the error it wraps.
struct ErrPolicyRejected final : Error::Detail {
  // True when an earlier component of the policy's mapping had already taken the deployment.
  bool afterAcceptance = false;
};

// A component's endpoint answered 404 (the unit is not there). Found with err.As<ErrUnitUnavailable>().
struct ErrUnitUnavailable final : Error::Detail {};

// What a component answered when it did not take a deployment: its HTTP status, its reply body
// (bounded) and, when the body is an error record ({"domain", "code", "message"}, or the message
// in debug.msg), its code and message, read from the whole body (up to 256 KiB) before it was bounded. Carried by
// the errors of Deploy that come from an answer; find it with err.As<UnitReply>().
struct UnitReply final : Error::Detail {
  UnitReply(int status, const std::string& body);
  int status;
  std::string body;
  // Whether the body is a JSON object; its code and message when they are texts (bounded).
  bool record = false;
  std::optional<std::string> code;
  std::optional<std::string> message;
};

// No pattern of the policy mapping matches the policy type: "policy unmapped". Recognised by
// identity: err.Has(ErrPolicyUnmapped()).
const Error& ErrPolicyUnmapped();

// An error that shows `cause`'s text, wraps it and carries the detail.
Error NewPolicyRejected(Error cause, bool afterAcceptance = false);
Error NewUnitUnavailable(Error cause);
// An error with the text `message` that carries the component's answer.
Error NewUnitReplyError(std::string message, int status, const std::string& body);

}  // namespace plovet::gateways::units
