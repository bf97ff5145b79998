/*
 * Observe raises a single bucket, and Write adds the buckets up into the cumulative form. The
 * bounds are held by pointer, so their vector must outlive the histogram; the two functions at the
 * end return static vectors that do.
 */
#include "metrics/histogram.h"

#include <algorithm>
#include <string>

namespace plovet::metrics {

Histogram::Histogram(const std::vector<double>& bounds) : bounds_(&bounds), counts_(bounds.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // The first bucket whose bound is not below the value; +Inf when none.
  auto it = std::lower_bound(bounds_->begin(), bounds_->end(), value);
  // With the step bounds, 0.03 and 0.05 both land at index 3 (bound 0.05), and 400 at index 15,
  // the +Inf bucket.
  ++counts_[static_cast<std::size_t>(it - bounds_->begin())];
  ++count_;
  sum_ += value;
}

void Histogram::Write(TextWriter& out, std::string_view name, std::initializer_list<Label> labels) const {
  const std::string bucket = std::string(name) + "_bucket";
  std::vector<Label> all(labels);
  all.push_back(Label{"le", ""});
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= bounds_->size(); ++i) {
    // Buckets holding 1, 0 and 2 are written as 1, 1 and 3; the last equals the count.
    cumulative += counts_[i];
    const std::string le = i < bounds_->size() ? FormatValue((*bounds_)[i]) : "+Inf";
    all.back().value = le;
    out.Sample(bucket, all, cumulative);
  }
  out.Sample(std::string(name) + "_sum", labels, sum_);
  out.Sample(std::string(name) + "_count", labels, count_);
}

const std::vector<double>& StepDurationBounds() {
  static const std::vector<double> bounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};
  return bounds;
}

const std::vector<double>& RequestDurationBounds() {
  static const std::vector<double> bounds{0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  return bounds;
}

}  // namespace plovet::metrics
