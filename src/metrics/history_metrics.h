#pragma once

#include "history/history_writer.h"
#include "metrics/text_format.h"

namespace plovet::metrics {

// The local history's family: events written to the history file, lost with a batch that could not
// be written, and dropped because the writer's queue was full.
void WriteHistoryMetrics(TextWriter& out, const history::WriteCounts& counts);

}  // namespace plovet::metrics
