/*
 * Claims the keep-alive on creation, reports taken ticks as progress and releases it on Stop or
 * destruction.
 */
#include "loop/watchdog_feed.h"

#include <utility>

namespace plovet::loop {

// The period is read through keepAlive_, initialised first by declaration order.
WatchdogFeed::WatchdogFeed(Timers& timers, std::shared_ptr<KeepAlive> keepAlive)
    : keepAlive_(std::move(keepAlive)), ticker_(timers, keepAlive_->Period()) {
  keepAlive_->Claim();
}

WatchdogFeed::~WatchdogFeed() { keepAlive_->Release(); }

void WatchdogFeed::AttachTo(Select& select) {
  select.On(ticker_.C(), [this] { keepAlive_->Progress(); });
}

void WatchdogFeed::Stop() {
  ticker_.Stop();
  keepAlive_->Release();
}

}  // namespace plovet::loop
