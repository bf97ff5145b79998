#pragma once

#include <string>

#include "metrics/text_format.h"

namespace plovet::metrics {

// The standard process metrics (process_cpu_seconds_total, process_resident_memory_bytes,
// process_open_fds, process_max_fds, process_start_time_seconds), read from the proc file system:
// `procRoot` is "/proc" (tests give a directory shaped like it), `pid` "self" or a number. A value
// that cannot be read is left out.
void WriteProcessMetrics(TextWriter& out, const std::string& procRoot = "/proc", const std::string& pid = "self");

}  // namespace plovet::metrics
