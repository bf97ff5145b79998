/*
 * Refresh turns the grouped query's rows into an array indexed by status number, and WriteText
 * renders that array under the same mutex.
 */
#include "metrics/application_counts.h"

#include "model/application.h"

namespace plovet::metrics {

namespace {

// Must stay equal to kNames - 2: the slots up to it belong to the statuses, the one after it to
// "unknown".
constexpr int kLastStatus = static_cast<int>(model::ApplicationStatus::CompletedWithError);

}  // namespace

Error ApplicationCounts::Refresh() {
  auto counts = storage_->CountApplicationsByStatus();
  if (!counts) return counts.error();
  std::array<std::int64_t, kNames> fresh{};
  for (const auto& [status, count] : *counts) {
    const bool known = status >= 0 && status <= kLastStatus;
    // Adds rather than assigns, because several numbers outside the range may share the last slot.
    fresh[known ? static_cast<std::size_t>(status) : kNames - 1] += count;
  }
  // Locked only after the query, so a page never waits for the database.
  std::lock_guard lock(mu_);
  counts_ = fresh;
  loaded_ = true;
  return {};
}

void ApplicationCounts::WriteText(TextWriter& out) const {
  std::lock_guard lock(mu_);
  if (!loaded_) return;
  out.Family("plovet_applications", "gauge", "Stored applications by status.");
  for (int status = 0; status <= kLastStatus; ++status) {
    const std::string name = model::String(static_cast<model::ApplicationStatus>(status));
    out.Sample("plovet_applications", {{"status", name}},
               static_cast<double>(counts_[static_cast<std::size_t>(status)]));
  }
  out.Sample("plovet_applications", {{"status", "unknown"}}, static_cast<double>(counts_[kNames - 1]));
}

}  // namespace plovet::metrics
