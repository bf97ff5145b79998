#pragma once

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "gateways/exchange_observer.h"
#include "loop/keep_alive.h"
#include "loop/pause_ban.h"

namespace plovet::server {

// The retrying transport's share of the watchdog's progress: every finished attempt (answered or
// failed), every token renewal and every retry pause counts, on whichever thread it happens; KeepAlive keeps only the
// progress of the thread that holds it (the manager's loop, or the registration wait before it).
class KeepAliveObserver final : public gateways::ExchangeObserver {
 public:
  explicit KeepAliveObserver(std::shared_ptr<loop::KeepAlive> keepAlive) : keepAlive_(std::move(keepAlive)) {}
  void OnAttempt(const gateways::ExchangeAttempt&) override { keepAlive_->Progress(); }
  void OnRetryPause(std::string_view, Duration) override { keepAlive_->Progress(); }
  void OnRenewal() override { keepAlive_->Progress(); }

 private:
  std::shared_ptr<loop::KeepAlive> keepAlive_;
};

// The retrying transports' sleeper: a pause is slept in slices no longer than the keep-alive's
// spacing, and each finished slice counts as progress, so that no pause, however long, starves the
// watchdog (the pause before a retry is heard of as it begins; without this the pause and the
// attempt after it would make one gap). A slice cut short (the service stops) ends the pause at
// once, and a thread under `ban` does not pause at all. Safe from any thread.
class KeepAliveSleeper final : public Sleeper {
 public:
  KeepAliveSleeper(std::shared_ptr<Sleeper> inner, std::shared_ptr<loop::KeepAlive> keepAlive,
                   std::shared_ptr<const loop::PauseBan> ban = nullptr)
      : inner_(std::move(inner)), keepAlive_(std::move(keepAlive)), ban_(std::move(ban)) {}
  void Sleep(Duration d) override { Pause(d); }
  bool Pause(Duration d) override {
    if (ban_ != nullptr && ban_->Banned()) return false;
    const Duration slice = keepAlive_->Spacing() > Duration::zero() ? keepAlive_->Spacing() : d;
    do {
      const Duration piece = std::min(d, slice);
      if (!inner_->Pause(piece)) return false;
      keepAlive_->Progress();
      d -= piece;
    } while (d > Duration::zero());
    return true;
  }

 private:
  std::shared_ptr<Sleeper> inner_;
  std::shared_ptr<loop::KeepAlive> keepAlive_;
  std::shared_ptr<const loop::PauseBan> ban_;
};

}  // namespace plovet::server
