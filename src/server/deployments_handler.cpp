#include "server/handlers.h"
#include "server/router.h"

namespace plovet::server {

// Guarded: the retry state names applications and quotes the units' answers.
net::Response Handlers::deployments(const net::Request&) const {
  if (deps_.pushLedger == nullptr) return NotFound();
  return net::Response::Json(200, deps_.pushLedger->Json());
}

}  // namespace plovet::server
