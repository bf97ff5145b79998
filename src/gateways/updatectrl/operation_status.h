#pragma once

#include <string>

namespace plovet::gateways::updatectrl {

// The outcome of a request to the update controller.
enum class OperationStatus : int {
  Error = 0,     // the request failed; an error accompanies it
  Done = 1,      // nothing to do, or finished (204)
  Pending = 2,   // accepted; the controller works on it (202)
  NotReady = 3,  // the controller cannot serve the request now (409, 502, 503)
};

// "error", "done", "pending", "not_ready"; any other value "unknown status: <n>".
std::string String(OperationStatus status);

}  // namespace plovet::gateways::updatectrl
