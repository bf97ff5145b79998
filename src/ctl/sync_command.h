#pragma once

#include <string>
#include <vector>

#include "ctl/status_command.h"

namespace plovet::ctl {

inline constexpr const char* kSyncUsage = "Usage: plovetctl sync [-config FILE] [--wait] [--timeout D]\n";

// Exit statuses of `plovetctl sync`, as agents' --detailed-exitcodes: bit 2 for changes applied, bit 4
// for failures; 1 when the service could not be asked, the wait timed out or the flags are wrong.
inline constexpr int kSyncNoChanges = 0;
inline constexpr int kSyncNotDone = 1;
inline constexpr int kSyncChanges = 2;
inline constexpr int kSyncFailures = 4;

// plovetctl sync: asks the service for a pull. With --wait it waits, up to --timeout (default 10m),
// until a pull, then a push, then a report have run after the request, then prints what changed in
// the stored applications since the request (added, updated, revoked; then every application not
// applied at the end with the reason, and failed steps) and a summary line. The exit status comes
// from what the push did meanwhile (the service's counts of deployments and revocations) and from
// what is not applied at the end, never from the rows' statuses alone. `args` are the arguments
// after the command word.
int SyncCommand(const std::vector<std::string>& args, const CtlContext& context);

}  // namespace plovet::ctl
