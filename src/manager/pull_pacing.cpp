// When the loop pulls beyond its timer: the splay of the first pull (and of the other timers'
// phases), and the wait the policy manager asked for.
#include "base/duration.h"
#include "manager/manager.h"

namespace plovet::manager {

void Manager::requestFirstPull() {
  if (pullSplay_ <= Duration::zero()) {
    TriggerStateSync();
    return;
  }
  // Agents started together spread their pulls over the splay and keep that phase: the timed
  // pulls follow the first one by whole periods, whether or not it succeeds.
  const Duration first = UniformBelow(*random_, pullSplay_);
  logger->Info("First pull splayed", {log::Str("in", FormatDuration(first))});
  syncStateTicker->Reset(first + pullInterval, pullInterval);
  // The deploy and report timers would keep the start's phase: a change that reaches every agent
  // would be deployed, and so reported, by all agents whose pulls fell within one push period at
  // the same tick. Their first ticks come at a random time within their first period instead.
  deployStateTicker->Reset(pushInterval - UniformBelow(*random_, pushInterval), pushInterval);
  reportStatusTicker->Reset(reportInterval - UniformBelow(*random_, reportInterval), reportInterval);
  if (first == Duration::zero()) {
    TriggerStateSync();
  } else {
    delayed_.After(first, [this] { TriggerStateSync(); });
  }
}

bool Manager::pullHeldBack() {
  if (pullHold_ == nullptr) return false;
  const std::optional<loop::MonoTime> until = pullHold_->HeldUntil();
  const loop::MonoTime now = timers_->Now();
  if (!until || *until <= now) return false;
  const Duration wait = *until - now;
  logger->Info("Pull held back: the policy manager asked to wait", {log::Str("retry in", FormatDuration(wait))});
  delayed_.After(wait, [this] { TriggerStateSync(); });
  return true;
}

}  // namespace plovet::manager
