/*
 * Reads single YAML values into typed fields and turns a mismatch into an Error; an empty Error
 * means success. String, Int, Bool and Dur share a contract: an absent or null value is no error
 * and leaves the target as it was, and a value that cannot be read does not touch it either. List
 * applies such a reader to each item of a sequence. The decoder holds no state, so one object can
 * serve a whole document.
 */
#pragma once

// Reading of single values of the parsed configuration document. Internal to the config module.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/duration.h"
#include "base/quote.h"
#include "config/config.h"

namespace plovet::config {

// What the file's keys are read into: the configuration and what its defaults depend on.
struct Decoded {
  Config config;
  // Set for an empty list too. The vector alone could not tell [] from a missing key, and only the
  // missing key takes the default codes.
  bool retryable_codes_present = false;
};

// Reads one value of the document; every failure names the line and the dotted key.
class Decoder {
 public:
  // yaml-cpp counts lines from 0, hence the + 1. The caller passes the key because a node does not
  // know its own path.
  Error Fault(const YAML::Node& node, std::string_view key, std::string_view what) const {
    return Error(fmt::format("yaml: line {}: {}: {}", node.Mark().line + 1, key, what));
  }

  // The order matters: a missing key looked up in a const node gives an invalid node, and asking
  // that for its type throws.
  static bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

  Error String(const YAML::Node& node, std::string_view key, std::string& out) const {
    if (Absent(node)) return {};
    if (!node.IsScalar()) return Fault(node, key, "expected a text");
    out = node.Scalar();
    return {};
  }

  Error Int(const YAML::Node& node, std::string_view key, int& out) const {
    if (Absent(node)) return {};
    // Decoded into a local first, so a failure leaves `out` unchanged.
    int value = 0;
    if (!node.IsScalar() || !YAML::convert<int>::decode(node, value)) {
      return Fault(node, key, "cannot read " + Describe(node) + " as an integer");
    }
    out = value;
    return {};
  }

  Error Bool(const YAML::Node& node, std::string_view key, bool& out) const {
    if (Absent(node)) return {};
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
      return Fault(node, key, "cannot read " + Describe(node) + " as a boolean");
    }
    out = value;
    return {};
  }

  Error Dur(const YAML::Node& node, std::string_view key, Duration& out) const {
    if (Absent(node)) return {};
    if (!node.IsScalar()) return Fault(node, key, "cannot read " + Describe(node) + " as a duration");
    auto parsed = ParseDuration(node.Scalar());
    if (!parsed) return Fault(node, key, parsed.error().message());
    out = *parsed;
    return {};
  }

  // A duration text, or a whole number of nanoseconds when written as a plain number.
  Error DurOrNanos(const YAML::Node& node, std::string_view key, Duration& out) const {
    // yaml-cpp tags a quoted scalar "!". So "1000" in quotes skips this branch and is read as a
    // duration text, which fails for want of a unit.
    if (node.IsScalar() && node.Tag() != "!") {
      int64_t nanos = 0;
      // yaml-cpp also converts notations such as 0x10; those are left to Dur, as only a sign and
      // decimal digits count as a plain number.
      if (YAML::convert<int64_t>::decode(node, nanos) && IsPlainInteger(node.Scalar())) {
        out = Duration{nanos};
        return {};
      }
    }
    if (Absent(node)) {
      out = Duration{0};
      return {};
    }
    return Dur(node, key, out);
  }

  template <class T, class F>
  Error List(const YAML::Node& node, std::string_view key, std::vector<T>& out, F element) const {
    if (Absent(node)) return {};
    if (!node.IsSequence()) return Fault(node, key, "expected a list");
    // The list of the file replaces what was there. If an item fails, the items read before it
    // remain in `out`.
    out.clear();
    for (const auto& item : node) {
      T value{};
      if (Error err = element(item, value)) return err;
      out.push_back(std::move(value));
    }
    return {};
  }

  Error Strings(const YAML::Node& node, std::string_view key, std::vector<std::string>& out) const {
    return List(node, key, out, [&](const YAML::Node& n, std::string& v) { return String(n, key, v); });
  }

  Error Map(const YAML::Node& node, std::string_view key) const {
    // Absence passes as well, so a caller must still test for it before reading keys.
    if (Absent(node) || node.IsMap()) return {};
    return Fault(node, key, "expected a mapping");
  }

 private:
  static std::string Describe(const YAML::Node& node) {
    if (node.IsScalar()) return Quote(node.Scalar());
    if (node.IsSequence()) return "a list";
    return "a mapping";
  }

  static bool IsPlainInteger(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Refuses an empty text and a lone sign.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  }
};

}  // namespace plovet::config
