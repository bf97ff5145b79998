#include "manager/pull_hold.h"

namespace plovet::manager {

PullHold::PullHold(std::shared_ptr<loop::Timers> timers, std::string prefix, std::shared_ptr<Random> random,
                   Duration spread)
    : timers_(std::move(timers)), prefix_(std::move(prefix)), random_(std::move(random)), spread_(spread) {
  if (spread_ > Duration::zero() && random_ == nullptr) random_ = std::make_shared<SystemRandom>();
}

void PullHold::OnAttempt(const gateways::ExchangeAttempt& attempt) {
  if (attempt.path.substr(0, prefix_.size()) != prefix_) return;
  std::optional<loop::MonoTime> until;
  if (attempt.retryAfter) {
    until = timers_->Now() + *attempt.retryAfter;
    if (spread_ > Duration::zero()) *until += UniformUpTo(*random_, spread_);
  }
  std::lock_guard lock(mu_);
  until_ = until;
}

std::optional<loop::MonoTime> PullHold::HeldUntil() const {
  std::lock_guard lock(mu_);
  return until_;
}

}  // namespace plovet::manager
