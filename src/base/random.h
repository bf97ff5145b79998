#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

#include "base/clock.h"

namespace plovet {

// Random draws the spreads of the service (the first pull's splay, jittered retry pauses). Injected,
// so tests with a fake clock choose the draws and stay deterministic. Safe from any thread.
class Random {
 public:
  virtual ~Random() = default;
  // A whole number drawn uniformly from [0, n); 0 when n is 0.
  virtual uint64_t Below(uint64_t n) = 0;
};

// A duration drawn uniformly from [0, upTo) (nanosecond steps); zero for a non-positive bound.
Duration UniformBelow(Random& random, Duration upTo);
// A duration drawn uniformly from [0, upTo], both ends included; zero for a non-positive bound.
Duration UniformUpTo(Random& random, Duration upTo);

// A generator whose seed is kSeedWords 32-bit words of `entropy`, spread over its whole state: one
// 32-bit value alone would give agents of a fleet of tens of thousands the same splays and jitters.
inline constexpr int kSeedWords = 8;
std::mt19937_64 SeededEngine(const std::function<uint32_t()>& entropy);

// Random numbers of a generator seeded from the system's entropy source (see SeededEngine).
class SystemRandom final : public Random {
 public:
  SystemRandom();
  uint64_t Below(uint64_t n) override;

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;
};

}  // namespace plovet
