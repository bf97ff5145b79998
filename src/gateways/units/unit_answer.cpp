#include "gateways/units/unit_answer.h"

#include <memory>
#include <utility>

namespace plovet::gateways::units {

Error WithUnitAnswer(Error err, int status, std::string body) {
  auto detail = std::make_shared<UnitAnswer>();
  detail->status = status;
  detail->body = std::move(body);
  std::string message = err.message();
  return Error::WithDetail(std::move(message), std::move(detail), std::move(err));
}

}  // namespace plovet::gateways::units
