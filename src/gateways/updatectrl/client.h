#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "gateways/transport.h"
#include "gateways/updatectrl/features_reply.h"
#include "gateways/updatectrl/operation_status.h"
#include "log/logger.h"

namespace plovet::gateways::updatectrl {

// The outcome of a feature change request: the status, the features that a 202 reply names as
// available (none otherwise), and the error that accompanies OperationStatus::Error.
struct FeatureChange {
  OperationStatus status = OperationStatus::Error;
  std::vector<std::string> features;
  Error error;
};

// UpdateController is what the manager needs of the agent's update controller: installing the
// features that policies need, removing those no policy uses, and telling it which are in use.
class UpdateController {
 public:
  virtual ~UpdateController() = default;
  virtual FeatureChange Install(const std::vector<std::string>& features) = 0;
  virtual FeatureChange Remove(const std::vector<std::string>& removed, const std::vector<std::string>& current) = 0;
  // Success when the controller finished or accepted; an error when it failed or is not ready.
  virtual Error Invalidate(const std::vector<std::string>& current) = 0;
};

// Client is the update controller gateway: feature change requests go through the retrying
// transport (its retries happen before a status reaches this class). Keeps no state between
// calls; safe for concurrent use.
class Client final : public UpdateController {
 public:
  Client(std::shared_ptr<RetryableTransport> transport, std::shared_ptr<const log::Logger> logger);

  FeatureChange Install(const std::vector<std::string>& features) override;
  FeatureChange Remove(const std::vector<std::string>& removed, const std::vector<std::string>& current) override;
  Error Invalidate(const std::vector<std::string>& current) override;

 private:
  using List = std::optional<std::vector<std::string>>;
  FeatureChange featureChangeRequest(const std::string& path, const List& added, const List& removed,
                                     const List& current);

  std::shared_ptr<RetryableTransport> transport_;
  std::shared_ptr<const log::Logger> logger_;
};

// The error of Invalidate when the controller answered 409, 502 or 503.
const Error& ErrUpdateControllerNotReady();

}  // namespace plovet::gateways::updatectrl
