#pragma once

#include <string>
#include <vector>

#include "ctl/status_command.h"

namespace plovet::ctl {

inline constexpr char kHistoryUsage[] =
    "Usage: plovetctl history [-config FILE] [--since D] [--policy ID] [--limit N] [--json]\n";

// plovetctl history: the service's local history (the file beside the configured database), read
// read-only, newest last: the events since D (a duration back from now, such as 2h, or an RFC 3339
// time), of one policy, at most N of them (the newest; default 100, 0 for all). Exit status 0 when
// printed (no event included), 1 when the configuration or the history cannot be read, 2 for a
// usage error (one line on standard error says why).
int HistoryCommand(const std::vector<std::string>& args, const CtlContext& context);

}  // namespace plovet::ctl
