#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "gateways/error_classifier.h"

namespace plovet::gateways {

// Retrier runs one operation under the retry rules: after each attempt the classifier decides;
// on retry the next pause of the list is slept, and when the list is used up the last outcome is
// returned. At most pauses.size() + 1 attempts. A pause that the sleeper cuts short or refuses
// ends the retries with the last outcome too. Keeps no per-call state: safe to share.
class Retrier {
 public:
  Retrier(std::shared_ptr<const std::vector<Duration>> pauses, ErrClassifier classifier,
          std::shared_ptr<Sleeper> sleeper);

  // `pace`, when set, turns each pause of the list into the pause actually slept (a jittered or
  // a longer one), or into nothing to end the retries with the last outcome; `beforePause`, when
  // set, is told each pause actually slept, before it is slept.
  Error Run(const std::function<Error()>& attempt, const std::function<void(Duration)>& beforePause = nullptr,
            const std::function<std::optional<Duration>(Duration listed)>& pace = nullptr) const;

 private:
  std::shared_ptr<const std::vector<Duration>> pauses_;
  ErrClassifier classifier_;
  std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace plovet::gateways
