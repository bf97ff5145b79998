/*
 * Joins the collection document from literals, so data is written as a fixed {} whatever Data
 * holds, and Errors is not read.
 */
#include "model/metrics_collection.h"

#include "model/json_doc.h"

namespace plovet::model {

std::string CollectionDataResult::MarshalJSON() const {
  return R"({"headers":{"alg_version":)" + std::to_string(Headers.AlgVersion) +
         R"(,"started_at":)" + jsondoc::QuoteString(FormatRFC3339Nano(Headers.StartedAt)) +
         R"(,"finished_at":)" + jsondoc::QuoteString(FormatRFC3339Nano(Headers.FinishedAt)) + R"(},"data":{}})";
}

}  // namespace plovet::model
