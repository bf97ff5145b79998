#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/random.h"
#include "gateways/exchange_observer.h"
#include "loop/timers.h"

namespace plovet::manager {

// Tells the loop until when the policy manager asked not to be asked again.
class PullHoldSource {
 public:
  virtual ~PullHoldSource() = default;
  // The end of the wait that the latest answer of the policy manager asked for; nothing when it asked for none.
  virtual std::optional<loop::MonoTime> HeldUntil() const = 0;
};

// PullHold hears every attempt of the retrying transport and remembers the Retry-After wait of the
// latest answer to a path under `prefix` (the policy manager's), so that a pull which ended on
// such an answer holds the next pull back until the wait is over. With a `spread`, the hold lasts
// a further pause drawn from [0, spread], so that agents told the same wait do not all come back
// at its end together. Thread-safe.
class PullHold final : public gateways::ExchangeObserver, public PullHoldSource {
 public:
  PullHold(std::shared_ptr<loop::Timers> timers, std::string prefix, std::shared_ptr<Random> random = nullptr,
           Duration spread = Duration::zero());
  void OnAttempt(const gateways::ExchangeAttempt& attempt) override;
  void OnRetryPause(std::string_view, Duration) override {}
  std::optional<loop::MonoTime> HeldUntil() const override;

 private:
  std::shared_ptr<loop::Timers> timers_;
  std::string prefix_;
  std::shared_ptr<Random> random_;
  Duration spread_;
  mutable std::mutex mu_;
  std::optional<loop::MonoTime> until_;
};

}  // namespace plovet::manager
