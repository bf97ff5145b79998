/*
 * Gives each OperationStatus its text; a value outside the enum falls past the switch and is
 * printed as its number, so 7 gives "unknown status: 7".
 */
#include "gateways/updatectrl/operation_status.h"

namespace plovet::gateways::updatectrl {

std::string String(OperationStatus status) {
  switch (status) {
    case OperationStatus::Error:
      return "error";
    case OperationStatus::Done:
      return "done";
    case OperationStatus::Pending:
      return "pending";
    case OperationStatus::NotReady:
      return "not_ready";
  }
  return "unknown status: " + std::to_string(static_cast<int>(status));
}

}  // namespace plovet::gateways::updatectrl
