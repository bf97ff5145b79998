/*
 * Sorts the applications of two readings into the lists of Changes, matching them by id. Each
 * later row takes its match out of an index of the earlier ones, so what stays in the index is
 * revoked. The tests run in order of precedence, failure first, and a row that passes none is left
 * out as unchanged.
 */
#include "ctl/changes.h"

#include <map>

namespace plovet::ctl {

namespace {

bool failureStatus(const ApplicationRow& row) { return row.status == "error" || row.status == "completed_with_error"; }

bool sameError(const ApplicationRow& a, const ApplicationRow& b) {
  // After this line both rows have an error or neither does, so one check covers both dereferences
  // below.
  if (a.deploymentError.has_value() != b.deploymentError.has_value()) return false;
  if (!a.deploymentError) return true;
  return a.deploymentError->code == b.deploymentError->code && a.deploymentError->message == b.deploymentError->message;
}

bool pendingAddition(const ApplicationRow& row) {
  return row.status == "to_add" || row.status == "adding" || row.status == "to_add_after_installation";
}

}  // namespace

Changes CompareApplications(const std::vector<ApplicationRow>& before, const std::vector<ApplicationRow>& after) {
  std::map<std::string, const ApplicationRow*> earlier;
  for (const ApplicationRow& row : before) earlier[row.id] = &row;

  Changes changes;
  for (const ApplicationRow& row : after) {
    auto it = earlier.find(row.id);
    const ApplicationRow* old = it == earlier.end() ? nullptr : it->second;
    // `old` points into `before`, not into the map, so it outlives the erase.
    if (old != nullptr) earlier.erase(it);
    const bool newlyFailed = failureStatus(row) && (old == nullptr || !failureStatus(*old) || !sameError(*old, row));
    if (newlyFailed) {
      changes.failed.push_back(row);
    } else if (old == nullptr || (pendingAddition(*old) && !pendingAddition(row))) {
      // New, or stored before but deployed only now.
      changes.added.push_back(row);
    } else if (old->sequenceId != row.sequenceId || old->status != row.status) {
      changes.updated.push_back(row);
    }
  }
  // What is left was there before and is gone now, in the order of the first reading.
  for (const ApplicationRow& row : before) {
    // Walks `before` because the map is sorted by id.
    if (earlier.contains(row.id)) changes.revoked.push_back(row);
  }
  return changes;
}

}  // namespace plovet::ctl
