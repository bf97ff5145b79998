#pragma once

#include <string>
#include <vector>

#include "ctl/status.h"

namespace plovet::ctl {

// How the stored applications changed between two readings, each application in one list:
// `failed` when it now has a failure status (error, completed_with_error) that it did not have,
// or a deployment error other than before; else `added` when it is new or left a pending addition,
// `revoked` when it is gone, `updated` when its sequence number or status changed.
struct Changes {
  std::vector<ApplicationRow> added;
  std::vector<ApplicationRow> updated;
  std::vector<ApplicationRow> revoked;
  std::vector<ApplicationRow> failed;

  bool Applied() const { return !added.empty() || !updated.empty() || !revoked.empty(); }
};

Changes CompareApplications(const std::vector<ApplicationRow>& before, const std::vector<ApplicationRow>& after);

}  // namespace plovet::ctl
