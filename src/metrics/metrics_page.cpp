/*
 * Builds the page anew on each call: every source that is present writes its families into one
 * TextWriter, in a fixed order. Both public methods go through Render and differ only in whether
 * the process families are added.
 */
#include "metrics/metrics_page.h"

#include "metrics/process_stats.h"

namespace plovet::metrics {

std::string MetricsPage::Text() const { return Render(sources_.process); }

// Passes false whatever the sources say, while Text follows their process setting.
std::string MetricsPage::TextfileText() const { return Render(false); }

std::string MetricsPage::Render(bool process) const {
  TextWriter out;
  out.Family("plovet_build_info", "gauge", "The running version of plovet; always 1.");
  out.Sample("plovet_build_info", {{"version", sources_.version}}, 1.0);
  // An empty std::function would throw when called, so it is tested first; the answer is asked for
  // at each rendering.
  if (sources_.registered) {
    out.Family("plovet_registered", "gauge", "Whether the agent core has reported a registration (1) or not (0).");
    out.Sample("plovet_registered", {}, sources_.registered() ? 1.0 : 0.0);
  }
  if (sources_.applications) sources_.applications->WriteText(out);
  if (sources_.storageWriteFailures) {
    out.Family("plovet_storage_write_failures_total", "counter",
               "Writes to the database that failed (a full disk, a read-only or damaged database).");
    out.Sample("plovet_storage_write_failures_total", {}, static_cast<double>(sources_.storageWriteFailures()));
  }
  if (sources_.steps) sources_.steps->WriteText(out);
  if (sources_.upstream) sources_.upstream->WriteText(out);
  if (sources_.api) sources_.api->WriteText(out);
  if (sources_.history) WriteHistoryMetrics(out, sources_.history());
  if (process) WriteProcessMetrics(out);
  return out.Take();
}

}  // namespace plovet::metrics
