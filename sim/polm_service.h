#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/service.h"

namespace plovet::sim {

// PolmService fakes the policy manager. Scenario section "polm":
//   {"applications": [<application document>...], "policies": [<policy document>...]}
// GET  /api/policy_management/v2/applications  {"items": [...]}, filtered by policyId and by the
//      comma-separated policyTypes patterns (absent or empty: no type filter);
// GET  /api/policy_management/v2/policies      {"items": [{"policy": [doc]}...]} for the known
//      ids of policyIds, in the order asked;
// PATCH /api/policy_management/v4/applications/agent_statuses  records every item; 204.
// Applications are identified by their (context.id, policy.id) pair. The edit operations change
// the data at run time; they last until the section of the scenario changes (a scenario change
// that leaves the section as it was keeps them). Look-ups by id go through hash indexes kept in step
// with the documents, so serving a policies batch costs its ids, not the size of the scenario.
// Safe for concurrent use.
class PolmService final : public Service {
 public:
  std::string Name() const override { return "polm"; }
  std::vector<std::string> Prefixes() const override { return {"/api/policy_management"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;
  Json State() const override;

  // Adds the application, or replaces the one with the same context and policy.
  void PutApplication(Json document);
  bool RemoveApplication(const std::string& contextID, const std::string& policyID);
  // Sets top-level keys of the application's document.
  bool EditApplication(const std::string& contextID, const std::string& policyID, const Json& keys);
  bool SetApplicationEnabled(const std::string& contextID, const std::string& policyID, bool enabled);
  // Adds one to the application's sequenceId (absent counts as 0).
  bool BumpSequenceId(const std::string& contextID, const std::string& policyID);
  // Adds the policy, or replaces the one with the same id.
  void PutPolicy(Json document);
  bool RemovePolicy(const std::string& policyID);
  bool EditPolicy(const std::string& policyID, const Json& keys);

  std::vector<Json> Applications() const;
  // Every status item received, in arrival order.
  std::vector<Json> AgentStatuses() const;
  void ClearAgentStatuses();

 private:
  Json* findApplication(const std::string& contextID, const std::string& policyID);
  Json* findPolicy(const std::string& policyID);
  // Rebuilds both indexes from the documents (after a removal or a change of identity).
  void reindex();
  net::Response listApplications(const net::Request& request);
  net::Response listPolicies(const net::Request& request);
  net::Response patchStatuses(const net::Request& request);

  mutable std::mutex mu_;
  std::optional<std::string> section_;  // the section last configured, as text (the documents are held below)
  std::vector<Json> applications_;
  std::vector<Json> policies_;
  std::vector<Json> statuses_;
  // Positions in applications_ by context id and policy id, and in policies_ by id; when two
  // documents share an identity the first one is found, as a scan in order would.
  std::unordered_map<std::string, size_t> application_index_;
  std::unordered_map<std::string, size_t> policy_index_;
};

}  // namespace plovet::sim
