/*
 * Builds the error that carries one attempt's outcome as typed detail.
 */
#include "gateways/retrier_err.h"

#include <fmt/format.h>

#include <memory>

namespace plovet::gateways {

Error RetrierErr::Make(int status, Error err, std::string message) {
  auto detail = std::make_shared<RetrierErr>();
  // Copied, not moved, because the same error is also handed on as the cause below.
  detail->Err = err;
  detail->Status = status;
  detail->Message = std::move(message);
  std::string text = fmt::format("{}: {}", status, detail->Message);
  return Error::WithDetail(std::move(text), std::move(detail), std::move(err));
}

}  // namespace plovet::gateways
