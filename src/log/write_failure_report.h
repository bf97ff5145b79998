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
// written again gets one line with the number lost in all. No more than one line per interval is
// written however often writing fails and works again (a nearly full disk): what happens within
// the interval after a line is told once it has passed, or at the end. Safe for concurrent use.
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
  bool MayTell(SystemTime now) const;
  // Writes the line of the current state and notes its time.
  void Tell(SystemTime now);

  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<Sink> out_;
  // Records were lost since the last "works again" line; read without the lock by each written record.
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  std::optional<SystemTime> lastLine_;  // when the last line was written
  bool failing_ = false;                // the last record was lost
  bool episodeTold_ = false;            // the failure since the last "works again" line was told
  uint64_t untold_ = 0;                 // records lost since the last line
  uint64_t lost_ = 0;                   // records lost since the last "works again" line
  Error last_;
};

}  // namespace plovet::log
