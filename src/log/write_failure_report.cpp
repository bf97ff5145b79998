#include "log/write_failure_report.h"

#include <fmt/format.h>

#include "log/stdout_sink.h"

namespace plovet::log {

WriteFailureReport::WriteFailureReport(std::shared_ptr<const Clock> clock, std::shared_ptr<Sink> out)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      out_(out ? std::move(out) : std::make_shared<StdoutSink>(2)) {}

WriteFailureReport::~WriteFailureReport() {
  std::lock_guard lock(mu_);
  // What is still untold: the lost records since the last line, or a recovery not yet told.
  if (pending_.load(std::memory_order_relaxed) && (untold_ > 0 || !failing_)) Tell(clock_->Now());
}

void WriteFailureReport::Failed(const Error& err) {
  std::lock_guard lock(mu_);
  const SystemTime now = clock_->Now();
  ++lost_;
  ++untold_;
  last_ = err;
  failing_ = true;
  pending_.store(true, std::memory_order_relaxed);
  if (MayTell(now)) Tell(now);
}

void WriteFailureReport::Written() {
  if (!pending_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mu_);
  if (!pending_.load(std::memory_order_relaxed)) return;
  failing_ = false;
  // The recovery from a failure that was told is told at once: one such line per failure line.
  const SystemTime now = clock_->Now();
  if (episodeTold_ || MayTell(now)) Tell(now);
}

// One line per interval at most, however often writing fails and works again: a disk that is
// nearly full lets some records through between the lost ones. A clock set back tells at once.
bool WriteFailureReport::MayTell(SystemTime now) const {
  return !lastLine_ || now - *lastLine_ >= kInterval || now < *lastLine_;
}

void WriteFailureReport::Tell(SystemTime now) {
  lastLine_ = now;
  if (failing_ && !episodeTold_) {
    out_->Write("log write error: " + last_.message() + "\n");
    episodeTold_ = true;
    untold_ = 0;
    return;
  }
  if (failing_) {
    out_->Write(fmt::format("log write error: {} more records lost: {}\n", untold_, last_.message()));
    untold_ = 0;
    return;
  }
  if (episodeTold_) {
    out_->Write(fmt::format("log write error: writing works again; {} records were lost\n", lost_));
  } else {
    // Failed and recovered within the interval after the last line: nothing of it was told yet.
    out_->Write(fmt::format("log write error: writing works again; {} records were lost: {}\n", lost_, last_.message()));
  }
  episodeTold_ = false;
  untold_ = 0;
  lost_ = 0;
  pending_.store(false, std::memory_order_relaxed);
}

}  // namespace plovet::log
