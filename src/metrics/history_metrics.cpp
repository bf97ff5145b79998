/*
 * Renders the history writer's three totals as one counter family told apart by the outcome label;
 * a total of zero is written too, so its series does not come and go.
 */
#include "metrics/history_metrics.h"

namespace plovet::metrics {

void WriteHistoryMetrics(TextWriter& out, const history::WriteCounts& counts) {
  out.Family("plovet_history_events_total", "counter",
             "Events of the local history by outcome: written, failed (their write failed), dropped (queue full).");
  out.Sample("plovet_history_events_total", {{"outcome", "written"}}, counts.written);
  out.Sample("plovet_history_events_total", {{"outcome", "failed"}}, counts.failed);
  out.Sample("plovet_history_events_total", {{"outcome", "dropped"}}, counts.dropped);
}

}  // namespace plovet::metrics
