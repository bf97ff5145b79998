#pragma once

#include "model/metrics_collection.h"

namespace plovet::scoring {

// Collector measures the machine's protection state. Called from the scoring loop's thread.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual model::CollectionDataResult CollectData(const model::CollectionRules& rules) = 0;
};

}  // namespace plovet::scoring
