#include "base/random.h"

#include <array>
#include <functional>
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

std::mt19937_64 SeededEngine(const std::function<uint32_t()>& entropy) {
  std::array<uint32_t, kSeedWords> words;
  for (auto& word : words) word = entropy();
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

SystemRandom::SystemRandom() {
  std::random_device entropy;
  engine_ = SeededEngine([&entropy] { return static_cast<uint32_t>(entropy()); });
}

uint64_t SystemRandom::Below(uint64_t n) {
  if (n == 0) return 0;
  std::uniform_int_distribution<uint64_t> draw(0, n - 1);
  std::lock_guard lock(mu_);
  return draw(engine_);
}

}  // namespace plovet
