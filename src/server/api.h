#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "log/logger.h"
#include "loop/stop_signal.h"

namespace plovet::server {

// What the local API asks of the manager. Every operation may be called from any request thread.
class ManagerAPI {
 public:
  virtual ~ManagerAPI() = default;
  // Requests a pull; never waits.
  virtual void TriggerStateSync() = 0;
  // Runs a fired schedule on the caller's thread.
  virtual Error OnTime(const std::string& schedID) = 0;
  // Runs a policy now and waits for the outcome.
  virtual Error RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs,
                       const std::string& tag, const std::string& state, const std::string& arg,
                       const std::string& sessionName, const std::string& sessionLogin) = 0;
  // Feature notices: wait until the loop takes them; false when `cancel` stopped or the loop ended first.
  virtual bool InvalidateFeatures(loop::StopSignal* cancel) = 0;
  virtual bool UpdateFeatures(std::vector<std::string> availableFeatures, std::vector<std::string> erroneousFeatures,
                              loop::StopSignal* cancel) = 0;
};

// The trigger of the protection scoring loop; never waits and does nothing while scoring is off.
class MetricsTrigger {
 public:
  virtual ~MetricsTrigger() = default;
  virtual void TriggerMetricsCollection(bool retryOnError, bool verboseLog) = 0;
};

// The update controller's features reply as the local API needs it.
struct FeaturesReply {
  std::vector<std::string> availableFeatures;
  std::vector<std::string> erroneousFeatures;
};
using FeaturesReplyParser =
    std::function<Result<FeaturesReply>(const std::string& body, const std::shared_ptr<const log::Logger>& logger)>;

}  // namespace plovet::server
