/*
 * Appends metric families and samples to one string in the Prometheus text format. Both Sample
 * overloads let begin write the name and labels up to the separating blank, then add the value and
 * the line feed.
 */
#include "metrics/text_format.h"

#include <fmt/format.h>

#include <cmath>

namespace plovet::metrics {

namespace {

// Backslash and line feed in help texts; the double quote too in label values.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string FormatValue(double value) {
  // NaN and the infinities are handled first, since fmt would write them as "nan" and "inf". Other
  // values get the shortest digits that read back as the same double, such as 0.005.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", value);
}

void TextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  appendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void TextWriter::begin(std::string_view name, std::span<const Label> labels) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const Label& label : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label.name;
      text_ += "=\"";
      appendEscaped(text_, label.value, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
}

void TextWriter::Sample(std::string_view name, std::span<const Label> labels, double value) {
  begin(name, labels);
  text_ += FormatValue(value);
  text_ += '\n';
}

// Integers stay out of double, which is exact only up to 2^53; a large counter would otherwise be
// rounded.
void TextWriter::Sample(std::string_view name, std::span<const Label> labels, std::uint64_t value) {
  begin(name, labels);
  fmt::format_to(std::back_inserter(text_), "{}", value);
  text_ += '\n';
}

}  // namespace plovet::metrics
