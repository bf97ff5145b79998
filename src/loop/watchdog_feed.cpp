/*
 * Turns ticks into keep-alives sent from the thread that runs the select.
 */
#include "loop/watchdog_feed.h"

#include <utility>

namespace plovet::loop {

namespace {

// Zero for a null notifier keeps the ticker unarmed, so the handler in AttachTo never dereferences
// null.
Duration PeriodOf(const std::shared_ptr<ServiceNotifier>& notifier) {
  return notifier != nullptr ? notifier->WatchdogPeriod() : Duration::zero();
}

}  // namespace

// The member order matters: notifier_ is initialised before ticker_, whose period is read from it.
WatchdogFeed::WatchdogFeed(Timers& timers, std::shared_ptr<ServiceNotifier> notifier)
    : notifier_(std::move(notifier)), ticker_(timers, PeriodOf(notifier_)) {
  if (PeriodOf(notifier_) > Duration::zero()) notifier_->Alive();
}

void WatchdogFeed::AttachTo(Select& select) {
  select.On(ticker_.C(), [this] { notifier_->Alive(); });
}

}  // namespace plovet::loop
