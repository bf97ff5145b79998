#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "gateways/transport.h"
#include "log/logger.h"
#include "model/metrics_collection.h"
#include "model/protection_score.h"

namespace plovet::gateways::gardix {

// Pair is one attribute of a resource in the resource manager. `value` is the attribute's
// encoded JSON value, written into the request as it is.
struct Pair {
  std::string key;
  std::string value;
};

// ScoreClient scores measurements and reports the score; the interface the scoring loop uses.
class ScoreClient {
 public:
  virtual ~ScoreClient() = default;
  // Asks the scoring service for the score of `metrics`, with the transport's retries when `retry`.
  virtual Result<model::ProtectionScore> GetScoreForMetrics(const model::CollectionDataResult& metrics,
                                                            bool retry) = 0;
  // Writes the score of `data` as attributes of the resource `resourceID`.
  virtual Error ReportProtectionScore(const model::GardixData& data, const std::string& resourceID) = 0;
};

// The attributes that carry a protection score, in the order they are sent. Both the
// measurements and the score must be present.
Result<std::vector<Pair>> NewPutProtectionScoreRequest(const model::GardixData& data);

// Client is the score gateway: the scoring service turns measurements into a protection score,
// and the resource manager keeps the score on the machine's resource. It keeps no state of its
// own and may be used from any thread; every failure is returned, nothing is logged here.
class Client final : public ScoreClient {
 public:
  // `orvaneClient` is the transport already derived with the extra retryable codes it needs;
  // `forceCloudPOLM` sends the reports to the cloud service even when a local one is there.
  Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger,
         bool forceCloudPOLM);

  Result<model::ProtectionScore> GetScoreForMetrics(const model::CollectionDataResult& metrics, bool retry) override;
  Error ReportProtectionScore(const model::GardixData& data, const std::string& resourceID) override;

 private:
  std::shared_ptr<RetryableTransport> orvaneClient_;
  std::shared_ptr<const log::Logger> logger_;
  bool forceCloudPOLM_;
};

}  // namespace plovet::gateways::gardix
