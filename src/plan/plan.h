#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plovet::plan {

// What a change does to an application: "add", "update" or "revoke".
inline constexpr const char* kAdd = "add";
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kRevoke = "revoke";

// What differs between the stored application and the policy manager's record of an update.
inline constexpr const char* kDiffersID = "id";
inline constexpr const char* kDiffersSequence = "sequence";
inline constexpr const char* kDiffersEnabled = "enabled";
inline constexpr const char* kDiffersDocument = "document";
// Nothing else differs: the last deployment failed and is tried again.
inline constexpr const char* kDiffersFailed = "failed";

// Why an application would be revoked.
inline constexpr const char* kReasonWithdrawn = "withdrawn";
inline constexpr const char* kReasonDisabled = "disabled";
inline constexpr const char* kReasonPolicyDisabled = "policy_disabled";

// One application that the next pull would change.
struct PlannedChange {
  std::string change{};
  std::string policyType{};
  std::string policyId{};
  std::string contextId{};
  std::string id{};
  // The policy manager's sequence number, or the stored one of a withdrawn application.
  int64_t sequence = 0;
  bool enabled = true;
  // Updates: what differs, and the stored id and sequence number before it.
  std::vector<std::string> differs{};
  std::optional<std::string> previousId{};
  std::optional<int64_t> previousSequence{};
  // Revocations: why; whether its unit is asked to revoke it (else it was never deployed and is only
  // dropped); the end of the revocation delay when the revocation waits for it (RFC 3339).
  std::optional<std::string> reason{};
  std::optional<bool> onUnit{};
  std::optional<std::string> after{};
  // Additions: the features of its policy.
  std::vector<std::string> features{};

  friend bool operator==(const PlannedChange&, const PlannedChange&) = default;
};

struct PlanSummary {
  int64_t add = 0;
  int64_t update = 0;
  int64_t revoke = 0;
  // Applications known on both sides that the pull would leave as they are.
  int64_t unchanged = 0;

  friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

// Plan is what the next pull would change: the applications it would add, update and revoke (in
// that order), the features that the added applications' policies need, and the counts.
struct Plan {
  std::vector<PlannedChange> applications{};
  std::vector<std::string> features{};
  PlanSummary summary{};

  bool HasChanges() const { return !applications.empty(); }
  friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace plovet::plan
