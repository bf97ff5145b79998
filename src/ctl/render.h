#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ctl/status.h"
#include "ctl/table.h"

namespace plovet::ctl {

// The status names in the order of their numbers, then "unknown": the keys of the counts.
const std::vector<std::string>& StatusNames();

// How many applications have each status, in the order of StatusNames (zeros included).
std::vector<std::pair<std::string, int>> CountByStatus(const std::vector<ApplicationRow>& applications);

// The status for a person: the service line, the database, a table of the applications (one row
// each; "-" for an empty cell; control characters of stored texts shown as blanks) and the counts of
// the statuses that occur, with the total.
std::string RenderTable(const Status& status);

// The status for scripts: one JSON document whose keys are always present, in a fixed order (see the
// README). Texts that are not valid UTF-8 are repaired with U+FFFD.
std::string RenderJson(const Status& status);

}  // namespace plovet::ctl
