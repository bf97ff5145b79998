#include "base/random.h"

#include <limits>

namespace plovet {

Duration UniformBelow(Random& random, Duration upTo) {
  if (upTo <= Duration::zero()) return Duration::zero();
  return Duration(static_cast<Duration::rep>(random.Below(static_cast<uint64_t>(upTo.count()))));
}

Duration UniformUpTo(Random& random, Duration upTo) {
  if (upTo <= Duration::zero()) return Duration::zero();
  const auto bound = static_cast<uint64_t>(upTo.count());
  // The largest duration cannot grow by one; its last nanosecond is left out instead.
  if (bound == static_cast<uint64_t>(std::numeric_limits<Duration::rep>::max())) return UniformBelow(random, upTo);
  return Duration(static_cast<Duration::rep>(random.Below(bound + 1)));
}

SystemRandom::SystemRandom() : engine_(std::random_device{}()) {}

uint64_t SystemRandom::Below(uint64_t n) {
  if (n == 0) return 0;
  std::uniform_int_distribution<uint64_t> draw(0, n - 1);
  std::lock_guard lock(mu_);
  return draw(engine_);
}

}  // namespace plovet
