#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "metrics/api_stats.h"
#include "metrics/application_counts.h"
#include "metrics/history_metrics.h"
#include "metrics/step_stats.h"
#include "metrics/upstream_stats.h"

namespace plovet::metrics {

// What the metrics page is made of. Every part may be null and is then left out.
struct MetricsSources {
  std::string version;
  // Whether the agent core has reported a registration.
  std::function<bool()> registered;
  std::shared_ptr<StepStats> steps;
  std::shared_ptr<UpstreamStats> upstream;
  std::shared_ptr<ApiStats> api;
  std::shared_ptr<ApplicationCounts> applications;
  bool process = true;
  // Writes to the database that failed since the start.
  std::function<std::uint64_t()> storageWriteFailures = nullptr;
  // What the local history's writer did; left out when empty.
  std::function<history::WriteCounts()> history = nullptr;
};

// MetricsPage renders the service's metrics in the Prometheus text format 0.0.4. Safe from any thread.
class MetricsPage {
 public:
  explicit MetricsPage(MetricsSources sources) : sources_(std::move(sources)) {}
  // Sets the registration question; only before the page is first rendered.
  void SetRegistered(std::function<bool()> registered) { sources_.registered = std::move(registered); }
  std::string Text() const;
  // The page for node_exporter's textfile collector: without the process families, which
  // node_exporter serves itself for its own process (the same series twice would fail its scrape).
  std::string TextfileText() const;

 private:
  std::string Render(bool process) const;
  MetricsSources sources_;
};

// The Content-Type of the page.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace plovet::metrics
