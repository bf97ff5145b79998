#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "metrics/text_format.h"
#include "storage/storage.h"

namespace plovet::metrics {

// ApplicationCounts keeps how many stored applications have each status, read with one grouped
// query when Refresh is called (at start and after each step, the only work that changes them), so
// that the metrics page never reads the database. Safe from any thread.
class ApplicationCounts {
 public:
  explicit ApplicationCounts(std::shared_ptr<storage::Storage> storage) : storage_(std::move(storage)) {}

  // Reads the counts again; on failure the last counts stay.
  Error Refresh();
  // Every status name from "to_add" to "completed_with_error", then "unknown", zeros included, as
  // the last successful refresh counted them; nothing before the first one.
  void WriteText(TextWriter& out) const;

 private:
  static constexpr std::size_t kNames = 14;  // the thirteen statuses and "unknown"

  std::shared_ptr<storage::Storage> storage_;
  mutable std::mutex mu_;
  bool loaded_ = false;
  std::array<std::int64_t, kNames> counts_{};
};

}  // namespace plovet::metrics
