#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "ctl/status.h"

namespace plovet::ctl {

// Reads the stored applications, with their schedules' next run times, from the service's database
// on a read-only connection: it never creates, migrates or writes the file. A lock held by the
// service is waited for at most `busyTimeout`, then the read fails ("database is locked"); while the
// service only holds a write transaction open the read sees the state before it. Rows come sorted
// by policy type, policy id and context id.
Result<std::vector<ApplicationRow>> ReadApplications(const std::string& databaseFile,
                                                     std::chrono::milliseconds busyTimeout);

}  // namespace plovet::ctl
