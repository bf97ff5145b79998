#include "log/write_failure_report.h"

#include <fmt/format.h>

#include "log/stdout_sink.h"

namespace plovet::log {

WriteFailureReport::WriteFailureReport(std::shared_ptr<const Clock> clock, std::shared_ptr<Sink> out)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      out_(out ? std::move(out) : std::make_shared<StdoutSink>(2)) {}

WriteFailureReport::~WriteFailureReport() {
  std::lock_guard lock(mu_);
  if (failingSince_ && untold_ > 0) TellLost(last_);
}

void WriteFailureReport::Failed(const Error& err) {
  std::lock_guard lock(mu_);
  const SystemTime now = clock_->Now();
  ++lost_;
  ++untold_;
  last_ = err;
  if (!failingSince_) {
    failingSince_ = now;
    failing_.store(true, std::memory_order_relaxed);
    lastLine_ = now;
    untold_ = 0;
    out_->Write("log write error: " + err.message() + "\n");
    return;
  }
  if (now - lastLine_ >= kInterval) {
    lastLine_ = now;
    TellLost(err);
  }
}

void WriteFailureReport::Written() {
  if (!failing_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mu_);
  if (!failingSince_) return;
  out_->Write(fmt::format("log write error: writing works again; {} records were lost\n", lost_));
  failingSince_.reset();
  failing_.store(false, std::memory_order_relaxed);
  untold_ = 0;
  lost_ = 0;
}

void WriteFailureReport::TellLost(const Error& err) {
  out_->Write(fmt::format("log write error: {} more records lost: {}\n", untold_, err.message()));
  untold_ = 0;
}

}  // namespace plovet::log
