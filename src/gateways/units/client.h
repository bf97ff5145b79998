#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "gateways/transport.h"
#include "gateways/units/errors.h"
#include "log/logger.h"
#include "model/application.h"
#include "model/policy.h"

namespace plovet::gateways::units {

// UnitsClient is what the manager and the scheduling client need of the component units.
class UnitsClient {
 public:
  virtual ~UnitsClient() = default;
  // Sends the policy with the deploy state `status` to every component of its type.
  virtual Error Deploy(const std::string& contextID, const model::Policy& policy, model::ApplicationStatus status) = 0;
  virtual Error Run(const model::Policy& policy, const std::vector<std::string>& contextIDs, const std::string& tag,
                    const std::string& state, const std::string& arg, const std::string& sessionName,
                    const std::string& sessionLogin) = 0;
  // One reply body per component, in mapping order.
  virtual Result<std::vector<std::string>> Schedules(const model::Application& application,
                                                     const model::Policy& policy, const std::string& tag) = 0;
  virtual Error Validate(const model::Application& application, const model::Policy& policy) = 0;
};

// Client is the units gateway: it finds the components that serve a policy type through the
// policy mapping and talks to each of them in the order of the mapping's list, through the
// retrying transport (so through the agent core). Keeps no state between calls; safe for
// concurrent use by the manager's loop and the local API handlers.
class Client final : public UnitsClient {
 public:
  // `orvaneClient` is the units transport, already derived with its retryable codes.
  Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger,
         config::PolicyMapping policyMapping, std::string agentID);

  // Stops at the first failure, except that a revocation (status removing) goes on past a
  // missing endpoint and reports it at the end. A 404 from an optional component is skipped.
  Error Deploy(const std::string& contextID, const model::Policy& policy, model::ApplicationStatus status) override;
  Error Run(const model::Policy& policy, const std::vector<std::string>& contextIDs, const std::string& tag,
            const std::string& state, const std::string& arg, const std::string& sessionName,
            const std::string& sessionLogin) override;
  Result<std::vector<std::string>> Schedules(const model::Application& application, const model::Policy& policy,
                                             const std::string& tag) override;
  // A component that does not know validations (404) ends the walk with success.
  Error Validate(const model::Application& application, const model::Policy& policy) override;

 private:
  Result<std::vector<config::ComponentUri>> resolveUnitURI(const std::string& policyType) const;

  std::shared_ptr<RetryableTransport> orvaneClient_;
  std::shared_ptr<const log::Logger> logger_;
  config::PolicyMapping policyMapping_;
  std::string agentID_;
};

}  // namespace plovet::gateways::units
