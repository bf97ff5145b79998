#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "log/logger.h"

namespace plovet::log {

// WriteFailureReport tells the error output (standard error, the journal under systemd) about log
// records that could not be written, without flooding it while the failure lasts: a full disk fails
// every record. The first failure is told at once; while failures go on, at most one line per
// interval (a minute) tells how many records were lost since the last line; the first record
// written again gets one line with the number lost in all. Safe for concurrent use.
class WriteFailureReport {
 public:
  static constexpr Duration kInterval = std::chrono::minutes(1);

  // `out` receives the lines; standard error when null.
  explicit WriteFailureReport(std::shared_ptr<const Clock> clock, std::shared_ptr<Sink> out = nullptr);
  // Tells what is still untold of the failure (a count of lost records), if anything.
  ~WriteFailureReport();
  WriteFailureReport(const WriteFailureReport&) = delete;
  WriteFailureReport& operator=(const WriteFailureReport&) = delete;

  // A record was lost because of `err`.
  void Failed(const Error& err);
  // A record was written.
  void Written();

 private:
  void TellLost(const Error& err);

  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<Sink> out_;
  std::atomic<bool> failing_{false};  // read without the lock by each written record
  std::mutex mu_;
  // While failing: when the last line was written, the records lost since then and in all.
  std::optional<SystemTime> failingSince_;
  SystemTime lastLine_{};
  uint64_t untold_ = 0;
  uint64_t lost_ = 0;
  Error last_;
};

}  // namespace plovet::log
