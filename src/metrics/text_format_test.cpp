/*
 * Compares whole pages from TextWriter and Histogram with their expected text, so that order,
 * blanks, escapes and line ends are checked along with the values.
 */
#include "metrics/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/histogram.h"

namespace plovet::metrics {
namespace {

TEST(TextWriterTest, WritesFamiliesAndEscapesHelpAndLabelValues) {
  TextWriter out;
  out.Family("plovet_x_total", "counter", "A \\ help\nwith two lines.");
  // The value is the largest 64-bit unsigned integer, which a double cannot hold, so a detour
  // through double would change its digits. The empty label value must still be written as a pair
  // of quotes.
  out.Sample("plovet_x_total", {{"a", "quote \" back \\ line\n"}, {"b", ""}}, std::uint64_t{18446744073709551615u});
  out.Sample("plovet_x_total", {}, 0.25);
  EXPECT_EQ(out.Text(),
            "# HELP plovet_x_total A \\\\ help\\nwith two lines.\n"
            "# TYPE plovet_x_total counter\n"
            "plovet_x_total{a=\"quote \\\" back \\\\ line\\n\",b=\"\"} 18446744073709551615\n"
            "plovet_x_total 0.25\n");
}

TEST(TextWriterTest, FormatsValuesAsTheFormatReadsThem) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{1, "1"}, Case{0, "0"}, Case{1.5e9, "1500000000"}, Case{0.005, "0.005"},
                        Case{std::numeric_limits<double>::infinity(), "+Inf"},
                        Case{-std::numeric_limits<double>::infinity(), "-Inf"}, Case{std::nan(""), "NaN"}}) {
    EXPECT_EQ(FormatValue(c.value), c.text) << c.text;
  }
}

TEST(HistogramTest, BucketsAreCumulativeAndABoundIsInclusive) {
  const std::vector<double> bounds{0.1, 1};
  Histogram h(bounds);
  // 0.05 and 0.1 fall under the bound 0.1, as a bound includes itself; 0.5 and 1.0 bring the next
  // bucket to 4, and 7.0 is counted only under +Inf, making 5. The sum is 8.65.
  for (double v : {0.05, 0.1, 0.5, 1.0, 7.0}) h.Observe(v);
  TextWriter out;
  h.Write(out, "d_seconds", {{"step", "pull"}});
  EXPECT_EQ(out.Text(),
            "d_seconds_bucket{step=\"pull\",le=\"0.1\"} 2\n"
            "d_seconds_bucket{step=\"pull\",le=\"1\"} 4\n"
            "d_seconds_bucket{step=\"pull\",le=\"+Inf\"} 5\n"
            "d_seconds_sum{step=\"pull\"} 8.65\n"
            "d_seconds_count{step=\"pull\"} 5\n");
}

}  // namespace
}  // namespace plovet::metrics
