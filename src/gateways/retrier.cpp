#include "gateways/retrier.h"

namespace plovet::gateways {

Retrier::Retrier(std::shared_ptr<const std::vector<Duration>> pauses, ErrClassifier classifier,
                 std::shared_ptr<Sleeper> sleeper)
    : pauses_(std::move(pauses)), classifier_(std::move(classifier)), sleeper_(std::move(sleeper)) {}

Error Retrier::Run(const std::function<Error()>& attempt, const std::function<void(Duration)>& beforePause,
                   const std::function<std::optional<Duration>(Duration listed)>& pace) const {
  for (size_t i = 0;; ++i) {
    Error outcome = attempt();
    if (classifier_.Classify(outcome) != RetryAction::Retry) return outcome;
    if (i >= pauses_->size()) return outcome;
    const std::optional<Duration> pause = pace ? pace((*pauses_)[i]) : (*pauses_)[i];
    if (!pause) return outcome;
    if (beforePause) beforePause(*pause);
    if (!sleeper_->Pause(*pause)) return outcome;
  }
}

}  // namespace plovet::gateways
