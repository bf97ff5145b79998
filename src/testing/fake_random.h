#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/random.h"

namespace plovet::testing {

// FakeRandom answers each draw with the next of the fractions it was given (0 gives the lowest
// value, 1 the highest), repeating the last one; it records every bound it was asked for.
class FakeRandom final : public Random {
 public:
  explicit FakeRandom(std::vector<double> fractions = {0.5}) : fractions_(fractions.begin(), fractions.end()) {}
  uint64_t Below(uint64_t n) override {
    std::lock_guard lock(mu_);
    bounds_.push_back(n);
    if (n == 0) return 0;
    double f = fractions_.empty() ? 0.0 : fractions_.front();
    if (fractions_.size() > 1) fractions_.pop_front();
    const auto value = static_cast<uint64_t>(f * static_cast<double>(n - 1) + 0.5);
    return value >= n ? n - 1 : value;
  }
  std::vector<uint64_t> Bounds() const {
    std::lock_guard lock(mu_);
    return bounds_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<double> fractions_;
  std::vector<uint64_t> bounds_;
};

}  // namespace plovet::testing
