#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "gateways/exchange_observer.h"
#include "loop/keep_alive.h"

namespace plovet::server {

// The retrying transport's share of the watchdog's progress: every finished attempt (answered or
// failed) and every retry pause counts, on whichever thread it happens; KeepAlive keeps only the
// progress of the thread that holds it (the manager's loop, or the registration wait before it).
class KeepAliveObserver final : public gateways::ExchangeObserver {
 public:
  explicit KeepAliveObserver(std::shared_ptr<loop::KeepAlive> keepAlive) : keepAlive_(std::move(keepAlive)) {}
  void OnAttempt(const gateways::ExchangeAttempt&) override { keepAlive_->Progress(); }
  void OnRetryPause(std::string_view, Duration) override { keepAlive_->Progress(); }

 private:
  std::shared_ptr<loop::KeepAlive> keepAlive_;
};

// A sleeper whose every finished pause counts as progress too: the pause before a retry is heard of
// as it begins, so without this the pause and the attempt after it would make one gap.
class KeepAliveSleeper final : public Sleeper {
 public:
  KeepAliveSleeper(std::shared_ptr<Sleeper> inner, std::shared_ptr<loop::KeepAlive> keepAlive)
      : inner_(std::move(inner)), keepAlive_(std::move(keepAlive)) {}
  void Sleep(Duration d) override {
    inner_->Sleep(d);
    keepAlive_->Progress();
  }

 private:
  std::shared_ptr<Sleeper> inner_;
  std::shared_ptr<loop::KeepAlive> keepAlive_;
};

}  // namespace plovet::server
