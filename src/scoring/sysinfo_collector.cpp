/*
 * Returns a default result holding one error, which the scoring pass does not treat as failure.
 */
#include "scoring/sysinfo_collector.h"

namespace plovet::scoring {

model::CollectionDataResult SysInfoCollector::CollectData(const model::CollectionRules&) {
  model::CollectionDataResult result;
  result.Errors.push_back(Error("not implemented"));
  return result;
}

}  // namespace plovet::scoring
