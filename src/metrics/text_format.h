#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plovet::metrics {

struct Label {
  std::string_view name;
  std::string_view value;
};

// TextWriter builds a page in the Prometheus text exposition format 0.0.4: each family opens with
// its HELP and TYPE lines, then its samples. Label values and help texts are escaped as the format
// asks; the caller keeps the names valid and each family's samples together.
class TextWriter {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, std::span<const Label> labels, double value);
  void Sample(std::string_view name, std::span<const Label> labels, std::uint64_t value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    Sample(name, std::span<const Label>(labels.begin(), labels.size()), value);
  }
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
    Sample(name, std::span<const Label>(labels.begin(), labels.size()), value);
  }
  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  void begin(std::string_view name, std::span<const Label> labels);
  std::string text_;
};

// A sample value as the format writes it: integers without a fraction, "+Inf", "-Inf", "NaN".
std::string FormatValue(double value);

}  // namespace plovet::metrics
