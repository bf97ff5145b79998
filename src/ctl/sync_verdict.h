#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "ctl/push_state.h"
#include "ctl/status.h"

namespace plovet::ctl {

// What the waited steps did, from the push's counts before the request and after the waited
// report: the differences, or the later counts alone when the service started again meanwhile
// (another start time, or counts below the first reading).
PushCountsView CountsDuring(const PushState& before, const PushState& after);

// The stored applications that are not applied at the end: a failure status (error,
// completed_with_error), or a deployment or revocation that the push retries or gave up on. A
// status that moves between these (the churn of a failing application) changes nothing here.
std::set<std::string> NotApplied(const std::vector<ApplicationRow>& stored, const PushState& after);

// The detailed exit status: 2 when the push deployed, revoked or dropped an application during the
// wait; 4 when it was refused or failed during the wait, a step failed, or an application is not
// applied at the end; 6 for both; else 0.
int SyncExitStatus(const PushCountsView& during, std::size_t failedSteps, std::size_t notApplied);

}  // namespace plovet::ctl
