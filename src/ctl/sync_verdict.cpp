#include "ctl/sync_verdict.h"

#include "ctl/sync_command.h"

namespace plovet::ctl {

PushCountsView CountsDuring(const PushState& before, const PushState& after) {
  const PushCountsView& a = after.counts;
  const PushCountsView& b = before.counts;
  // A count that went down, or another start, means the service restarted: all it counted is new.
  bool restarted = before.since != after.since;
  for (const manager::PushCountField& field : manager::kPushCountFields) {
    restarted = restarted || a.*field.member < b.*field.member;
  }
  if (restarted) return a;
  PushCountsView during;
  for (const manager::PushCountField& field : manager::kPushCountFields) {
    during.*field.member = a.*field.member - b.*field.member;
  }
  return during;
}

std::set<std::string> NotApplied(const std::vector<ApplicationRow>& stored, const PushState& after) {
  std::set<std::string> ids;
  for (const ApplicationRow& row : stored) {
    if (row.status == "error" || row.status == "completed_with_error" || after.retries.contains(row.id)) {
      ids.insert(row.id);
    }
  }
  return ids;
}

int SyncExitStatus(const PushCountsView& during, std::size_t failedSteps, std::size_t notApplied) {
  int status = kSyncNoChanges;
  if (during.deployed + during.revoked + during.dropped > 0) status |= kSyncChanges;
  const std::uint64_t failed = during.deployRefused + during.deployFailed + during.revokeRefused + during.revokeFailed;
  if (failed > 0 || failedSteps > 0 || notApplied > 0) status |= kSyncFailures;
  return status;
}

}  // namespace plovet::ctl
