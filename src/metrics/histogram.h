#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "metrics/text_format.h"

namespace plovet::metrics {

// Histogram counts observations (in seconds) in fixed buckets, with their sum, as a Prometheus
// histogram. A plain value: its owner guards it.
class Histogram {
 public:
  // Upper bounds in increasing order; the +Inf bucket is implied.
  explicit Histogram(const std::vector<double>& bounds);

  void Observe(double value);
  std::uint64_t Count() const { return count_; }
  double Sum() const { return sum_; }

  // The `name`_bucket (cumulative, "le" after `labels`), `name`_sum and `name`_count samples.
  void Write(TextWriter& out, std::string_view name, std::initializer_list<Label> labels) const;

 private:
  const std::vector<double>* bounds_;
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; one more for +Inf
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

// Bounds for the loop's steps (5 ms to 5 min) and for single exchanges (1 ms to 30 s).
const std::vector<double>& StepDurationBounds();
const std::vector<double>& RequestDurationBounds();

}  // namespace plovet::metrics
