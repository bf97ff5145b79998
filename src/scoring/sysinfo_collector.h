#pragma once

#include "scoring/collector.h"

namespace plovet::scoring {

// SysInfoCollector is the collector of this platform. The measurements exist only where scoring
// is supported (Windows), so here it measures nothing: zero headers, no data, and the one error
// "not implemented". Stateless; safe from any thread.
class SysInfoCollector final : public Collector {
 public:
  model::CollectionDataResult CollectData(const model::CollectionRules& rules) override;
};

}  // namespace plovet::scoring
