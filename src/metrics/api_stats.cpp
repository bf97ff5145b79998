/*
 * Keeps one running total per pair of route and status in an ordered map; counting, lookup and
 * rendering take the same mutex, so a page shows the totals of a single moment.
 */
#include "metrics/api_stats.h"

namespace plovet::metrics {

void ApiStats::Count(std::string_view route, int status) {
  std::lock_guard lock(mu_);
  ++counts_[{std::string(route), status}];
}

std::uint64_t ApiStats::Requests(std::string_view route, int status) const {
  std::lock_guard lock(mu_);
  // Looks up with find, so asking for a pair that was never counted gives 0 without adding it to
  // the page.
  auto it = counts_.find({std::string(route), status});
  return it == counts_.end() ? 0 : it->second;
}

void ApiStats::WriteText(TextWriter& out) const {
  std::lock_guard lock(mu_);
  out.Family("plovet_local_api_requests_total", "counter", "Requests the local API answered, by route and status.");
  for (const auto& [key, count] : counts_) {
    const std::string code = std::to_string(key.second);
    out.Sample("plovet_local_api_requests_total", {{"route", key.first}, {"code", code}}, count);
  }
}

}  // namespace plovet::metrics
