#include "manager/planner.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "manager/difference.h"
#include "manager/update_rules.h"

namespace plovet::manager {

using model::Application;
using model::ApplicationStatus;

namespace {

// Whether two application documents differ in more than the fields a plan names on their own (id,
// sequence number, enabled state) and the time of the last change.
bool DocumentsDiffer(const std::string& stored, const std::string& fetched) {
  auto normal = [](const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
      for (const char* key : {"id", "sequenceId", "enabled", "updatedAt"}) doc.erase(key);
    }
    return doc;
  };
  const nlohmann::json a = normal(stored);
  const nlohmann::json b = normal(fetched);
  if (a.is_discarded() || b.is_discarded()) return stored != fetched;
  return a != b;
}

plan::PlannedChange Line(const char* change, const Application& app) {
  plan::PlannedChange line;
  line.change = change;
  line.policyType = app.PolicyType;
  line.policyId = app.PolicyID;
  line.contextId = app.ContextID;
  line.id = app.ID;
  line.sequence = app.SequenceID;
  line.enabled = app.Enabled;
  return line;
}

}  // namespace

Planner::Planner(std::shared_ptr<storage::Storage> storage,
                 std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient, Duration delayToRevoke,
                 std::shared_ptr<Clock> clock)
    : storage_(std::move(storage)),
      polmClient_(std::move(polmClient)),
      delayToRevoke_(delayToRevoke),
      clock_(clock != nullptr ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<plan::Plan> Planner::Compute() const {
  // The summaries suffice to match and decide; the few rows that change are read whole below.
  Result<std::vector<Application>> local = storage_->ListApplicationSummaries();
  if (!local) return Fail(Error("reading the stored applications: " + local.error().message()));
  Result<std::vector<Application>> centralized = polmClient_->ListApplications();
  if (!centralized) return Fail(Error("fetching centralized applications: " + centralized.error().message()));
  Difference diff = getDifference(*local, std::move(*centralized));
  centralized = {};

  // The policies that the pull's add and update fetch, in one request, without their documents.
  std::vector<std::string> policyIDs;
  for (const Application& app : diff.toAdd) {
    if (app.Enabled) policyIDs = InsertUniqString(std::move(policyIDs), app.PolicyID);
  }
  for (const Application& app : diff.toUpdate) policyIDs = InsertUniqString(std::move(policyIDs), app.PolicyID);
  std::map<std::string, model::Policy> policies;
  if (!policyIDs.empty()) {
    auto fetched = polmClient_->GetPoliciesShrunk(policyIDs, [](model::Policy& policy) { std::string().swap(policy.JSON); });
    if (!fetched) return Fail(Error("fetching policies: " + fetched.error().message()));
    policies = std::move(*fetched);
  }
  auto policyOf = [&](const Application& app) -> const model::Policy* {
    auto found = policies.find(app.PolicyID);
    return found == policies.end() ? nullptr : &found->second;
  };
  std::map<model::ApplicationIdentity, const Application*> stored;
  for (const Application& app : *local) stored[app.Identity()] = &app;

  plan::Plan out;
  std::vector<plan::PlannedChange> updates, revokes;

  // Added: enabled, with a policy that the policy manager has and that is enabled.
  for (const Application& app : diff.toAdd) {
    const model::Policy* policy = app.Enabled ? policyOf(app) : nullptr;
    if (policy == nullptr || !policy->Enabled) continue;
    plan::PlannedChange line = Line(plan::kAdd, app);
    line.features = policy->LSFeatures;
    for (const std::string& feature : policy->LSFeatures) AppendUnique(out.features, feature);
    out.applications.push_back(std::move(line));
  }

  // Known on both sides: redeployed, revoked now or after the revocation delay, or left alone.
  for (const Application& app : diff.toUpdate) {
    const Application& before = *stored.at(app.Identity());
    const model::Policy* policy = policyOf(app);
    if (policy == nullptr) {
      ++out.summary.unchanged;  // the pull skips it until the policy manager has its policy
      continue;
    }
    std::optional<std::string> revokeReason;
    std::optional<std::string> after;
    if (!app.Enabled) {
      revokeReason = plan::kReasonDisabled;
      if (WithinRevokeDelay(delayToRevoke_, app.UpdatedAt, clock_->Now())) after = FormatRFC3339(Time::FromSystem(app.UpdatedAt.ToSystem() + delayToRevoke_));
    }
    if (!after && !policy->Enabled) revokeReason = plan::kReasonPolicyDisabled;
    if (revokeReason) {
      // One already marked for revocation stays so.
      if (before.Status == ApplicationStatus::ToDelete) {
        ++out.summary.unchanged;
        continue;
      }
      plan::PlannedChange line = Line(plan::kRevoke, app);
      line.reason = revokeReason;
      line.onUnit = true;
      line.after = after;
      revokes.push_back(std::move(line));
      continue;
    }
    const bool sameVersion = app.ID == before.ID && app.SequenceID == before.SequenceID;
    if (sameVersion && !RetriedAtSameVersion(before.Status)) {
      ++out.summary.unchanged;
      continue;
    }
    plan::PlannedChange line = Line(plan::kUpdate, app);
    if (app.ID != before.ID) {
      line.differs.push_back(plan::kDiffersID);
      line.previousId = before.ID;
    }
    if (app.SequenceID != before.SequenceID) line.differs.push_back(plan::kDiffersSequence);
    line.previousSequence = before.SequenceID;
    if (Result<Application> whole = storage_->FindApplication(app.PolicyID, app.ContextID); whole) {
      if (whole->Enabled != app.Enabled) line.differs.push_back(plan::kDiffersEnabled);
      if (DocumentsDiffer(whole->JSON, app.JSON)) line.differs.push_back(plan::kDiffersDocument);
    }
    if (sameVersion) line.differs.push_back(plan::kDiffersFailed);
    updates.push_back(std::move(line));
  }

  // No longer assigned: revoked on the unit when it was ever deployed, else dropped; one already on
  // its way out is left as it is.
  for (const Application& app : diff.toRemove) {
    Application next = app;
    next.TravelToRevokeStatus();
    if (next.Status == app.Status) continue;
    plan::PlannedChange line = Line(plan::kRevoke, app);
    if (Result<Application> whole = storage_->FindApplication(app.PolicyID, app.ContextID); whole) {
      line.policyType = whole->PolicyType;
      line.enabled = whole->Enabled;
    }
    line.reason = plan::kReasonWithdrawn;
    line.onUnit = next.Status == ApplicationStatus::ToDelete;
    revokes.push_back(std::move(line));
  }

  out.summary.add = static_cast<int64_t>(out.applications.size());
  out.summary.update = static_cast<int64_t>(updates.size());
  out.summary.revoke = static_cast<int64_t>(revokes.size());
  for (auto* list : {&updates, &revokes}) {
    for (plan::PlannedChange& line : *list) out.applications.push_back(std::move(line));
  }
  return out;
}

}  // namespace plovet::manager
