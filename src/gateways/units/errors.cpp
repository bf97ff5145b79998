#include "gateways/units/errors.h"

#include <memory>

#include "base/bounded_text.h"

namespace plovet::gateways::units {

const Error& ErrPolicyUnmapped() {
  static const Error err("policy unmapped");
  return err;
}

Error NewPolicyRejected(Error cause, bool afterAcceptance) {
  std::string message = cause.message();
  auto detail = std::make_shared<ErrPolicyRejected>();
  detail->afterAcceptance = afterAcceptance;
  return Error::WithDetail(std::move(message), std::move(detail), std::move(cause));
}

Error NewUnitUnavailable(Error cause) {
  std::string message = cause.message();
  return Error::WithDetail(std::move(message), std::make_shared<ErrUnitUnavailable>(), std::move(cause));
}

Error NewUnitReplyError(std::string message, int status, const std::string& body) {
  return Error::WithDetail(std::move(message), std::make_shared<UnitReply>(status, BoundedText(body)));
}

}  // namespace plovet::gateways::units
