#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/rfc3339.h"

namespace plovet::model {

// SoftwareRule asks the collector about one piece of software; it carries nothing yet.
struct SoftwareRule {
  friend bool operator==(const SoftwareRule&, const SoftwareRule&) = default;
};

// CollectionRules say what the collector of measurements looks at. JSON: {"software": [...]}.
struct CollectionRules {
  std::vector<SoftwareRule> Software{};
};

// CollectionHeaders describe one collection. JSON: {"alg_version", "started_at", "finished_at"}.
struct CollectionHeaders {
  int64_t AlgVersion = 0;
  Time StartedAt{};
  Time FinishedAt{};
};

// CollectedData holds the measurements; there are none on this platform. JSON: {}.
struct CollectedData {
  friend bool operator==(const CollectedData&, const CollectedData&) = default;
};

// CollectionDataResult is one collection of measurements: the document sent to the scoring
// service, and the errors met while collecting, which are never sent.
struct CollectionDataResult {
  CollectionHeaders Headers{};
  CollectedData Data{};
  std::vector<Error> Errors{};

  // {"headers": {...}, "data": {...}}; times as RFC 3339 texts with their fraction.
  std::string MarshalJSON() const;
};

}  // namespace plovet::model
