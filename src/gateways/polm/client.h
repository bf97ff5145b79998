#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http_headers.h"
#include "base/result.h"
#include "base/rfc3339.h"
#include "config/config.h"
#include "gateways/transport.h"
#include "log/logger.h"
#include "model/application.h"
#include "model/error_record.h"
#include "model/policy.h"

namespace plovet::gateways::polm {

// PolicyManagerClient is what the manager needs of the policy manager: the applications meant for
// this agent, their policies, and the report of a deployment outcome.
class PolicyManagerClient {
 public:
  virtual ~PolicyManagerClient() = default;
  virtual Result<std::vector<model::Application>> ListApplications() = 0;
  // The applications of one policy whose context id is one of `contextIDs`, in reply order.
  virtual Result<std::vector<model::Application>> ListApplicationsForPolicy(
      const std::string& policyID, const std::vector<std::string>& contextIDs) = 0;
  // The policies by id; an id the policy manager does not know is simply absent.
  virtual Result<std::map<std::string, model::Policy>> GetPolicies(const std::vector<std::string>& policyIDs) = 0;
  // As GetPolicies, but each policy passes through `shrink` as soon as it is decoded, before the
  // next one is: a caller that already holds a document drops it there, so the whole answer is
  // never held at full size. By default the full answer is shrunk at the end.
  virtual Result<std::map<std::string, model::Policy>> GetPoliciesShrunk(
      const std::vector<std::string>& policyIDs, const std::function<void(model::Policy&)>& shrink) {
    Result<std::map<std::string, model::Policy>> policies = GetPolicies(policyIDs);
    if (policies) {
      for (auto& [id, policy] : *policies) shrink(policy);
    }
    return policies;
  }
  virtual Error PatchApplications(const std::string& contextID, const std::string& policyID,
                                  model::ApplicationStatus status, int64_t sequenceID,
                                  const std::optional<Time>& nextRunTime,
                                  const std::vector<errors::Error>& errors) = 0;
};

// Client is the policy manager gateway: every request goes through the retrying transport (so
// through the agent core with the unit's token), and every operation fails as a whole: no partial
// list or map is returned. Keeps no state between calls; safe for concurrent use.
class Client final : public PolicyManagerClient {
 public:
  // `orvaneClient` must already be derived with the retryable codes (see NewClient).
  Client(std::shared_ptr<RetryableTransport> orvaneClient, std::string agentID,
         std::shared_ptr<const log::Logger> logger, config::PolicyMapping policyMapping, bool forceCloudPOLM);

  Result<std::vector<model::Application>> ListApplications() override;
  Result<std::vector<model::Application>> ListApplicationsForPolicy(const std::string& policyID,
                                                                    const std::vector<std::string>& contextIDs) override;
  // Asks in batches of 100 ids; when a reply names a policy twice the first document stays.
  Result<std::map<std::string, model::Policy>> GetPolicies(const std::vector<std::string>& policyIDs) override {
    return GetPoliciesShrunk(policyIDs, {});
  }
  Result<std::map<std::string, model::Policy>> GetPoliciesShrunk(
      const std::vector<std::string>& policyIDs, const std::function<void(model::Policy&)>& shrink) override;
  // Reports one application's outcome; 200 and 204 are success.
  Error PatchApplications(const std::string& contextID, const std::string& policyID, model::ApplicationStatus status,
                          int64_t sequenceID, const std::optional<Time>& nextRunTime,
                          const std::vector<errors::Error>& errors) override;

 private:
  Result<std::vector<model::Application>> listApplications(const std::optional<std::string>& policyID);
  // Adds the policies of one batch to `policies` (first one wins).
  Error getPolicyBatch(const std::vector<std::string>& ids, std::map<std::string, model::Policy>& policies,
                       const std::function<void(model::Policy&)>& shrink);
  HeaderMap computeHttpHeaders() const;

  std::shared_ptr<RetryableTransport> orvaneClient_;
  std::shared_ptr<const log::Logger> logger_;
  config::PolicyMapping policyMapping_;  // only its patterns are used here
  std::string agentID_;
  bool forceCloudPOLM_;
};

// The gateway on `transport` derived with the configured retryable codes, with the policy mapping
// and the force-route setting of `config`. `agentID` is the agent identity in upper case.
std::shared_ptr<Client> NewClient(const std::shared_ptr<RetryableTransport>& transport, std::string agentID,
                                  std::shared_ptr<const log::Logger> logger, const config::Config& config);

// The query of the applications listing: agentId, includeTemporary=true, policyId (when given)
// and policyTypes (the patterns joined with commas), form-encoded with keys in alphabetical order.
std::string ApplicationsQuery(const std::string& agentID, const std::optional<std::string>& policyID,
                              const std::vector<std::string>& policyTypes);
// The query of one policies batch: includeSettings=1, includeTemporaries=true, policyIds.
std::string PoliciesQuery(const std::vector<std::string>& policyIDs);

}  // namespace plovet::gateways::polm
