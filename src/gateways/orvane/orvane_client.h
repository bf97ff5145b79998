#pragma once

#include <string>

#include "base/result.h"
#include "gateways/transport.h"
#include "orvane/records.h"

namespace plovet::gateways::orvane {

// OrvaneClient is what the service needs from the agent core beyond plain requests: the retrying
// transport plus reading the registration and publishing the unit's address. Implemented by the
// retrying Client; small enough to fake in the manager's and server's tests.
class OrvaneClient : public RetryableTransport {
 public:
  virtual Result<::plovet::orvane::Registration> GetOrvaneRegistration() = 0;
  virtual Result<bool> InstallationIsRegisteredInCloud() = 0;
  virtual Error UpdateUnitInfo(const std::string& name, const std::string& address) = 0;
};

}  // namespace plovet::gateways::orvane
