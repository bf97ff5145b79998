/*
 * Gets a protection score for measurements and writes a score back as resource attributes, both
 * over one transport. Scoring posts the encoded measurements and decodes the reply; reporting
 * builds the attribute list, joins it into a JSON array and puts it at the escaped resource path.
 * In both directions a transport error is returned before the status is looked at, and just one
 * status counts as success: 200 for scoring, 204 for reporting.
 */
#include "gateways/gardix/client.h"

#include <fmt/format.h>

#include "base/bounded_text.h"
#include "base/query.h"
#include "model/json_doc.h"

namespace plovet::gateways::gardix {

namespace {

constexpr const char* kScorePath = "/api/cvss/v1/protection/score/linux";

// The resource id comes from another service: it is escaped so that it stays one element of the
// path ("." and ".." included, which would otherwise climb out of it).
std::string ResourceAttributesPath(const std::string& resourceID) {
  std::string element = PathSegmentEscape(resourceID);
  // Escaping leaves dots as they are, so an element made of nothing else needs its own encoding.
  // An id like "../../x" does not: its escaped slashes already make it one element.
  if (element == "." || element == "..") element = element == "." ? "%2E" : "%2E%2E";
  return "/api/resource_manager/v1/epm/resources/" + element + "/attributes";
}

// Keys are quoted here but values are spliced in raw, so each must already be valid JSON: key k
// with value 42 gives [{"key":"k","value":42}]. An empty list gives [].
std::string EncodePairs(const std::vector<Pair>& pairs) {
  std::string out = "[";
  for (const Pair& pair : pairs) {
    if (out.size() > 1) out += ',';
    out += R"({"key":)" + jsondoc::QuoteString(pair.key) + R"(,"value":)" + pair.value + "}";
  }
  return out + "]";
}

}  // namespace

Result<std::vector<Pair>> NewPutProtectionScoreRequest(const model::GardixData& data) {
  if (!data.Metrics || !data.ProtectionScore) {
    return Fail(Error("protection score request needs both the metrics and the protection score"));
  }
  const model::ProtectionScore& score = *data.ProtectionScore;
  // Integers printed by to_string are already JSON, while the date is text and must be quoted.
  return std::vector<Pair>{
      {"gardix_score_value", std::to_string(score.Score.Total.Current)},
      {"gardix_score_server_version", std::to_string(score.Alg.ServerVersion)},
      {"gardix_score_client_version", std::to_string(score.Alg.ClientVersion)},
      {"gardix_score_assessment_date", jsondoc::QuoteString(FormatRFC3339Nano(data.Metrics->Headers.StartedAt))},
      {"gardix_score_metrics", model::MarshalMetrics(score.Score.Metrics)},
      {"gardix_score_details", score.Details.MarshalJSON()},
  };
}

Client::Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger,
               bool forceCloudPOLM)
    : orvaneClient_(std::move(orvaneClient)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      forceCloudPOLM_(forceCloudPOLM) {}

Result<model::ProtectionScore> Client::GetScoreForMetrics(const model::CollectionDataResult& metrics, bool retry) {
  const std::string body = metrics.MarshalJSON();
  Response response = retry ? orvaneClient_->DoRetryableRequest("POST", kScorePath, body, {})
                            : orvaneClient_->DoRequest("POST", kScorePath, body, {});
  // Returned unchanged, so the caller sees the transport's own message without the "got ..."
  // prefix.
  if (response.error) return Fail(response.error);
  if (response.status != 200) {
    return Fail(Error(fmt::format("got {} while getting score on \"{}\". Response: {}", response.status, kScorePath,
                                  BoundedText(response.body))));
  }
  return model::ProtectionScoreFromJSON(response.body);
}

Error Client::ReportProtectionScore(const model::GardixData& data, const std::string& resourceID) {
  auto pairs = NewPutProtectionScoreRequest(data);
  if (!pairs) return pairs.error();
  HeaderMap headers;
  // Set on reports alone; scoring requests go out without extra headers whatever this flag says.
  if (forceCloudPOLM_) SetHeader(headers, "X-Proxy-ForceRoute", "external");
  const std::string path = ResourceAttributesPath(resourceID);
  Response response = orvaneClient_->DoRetryableRequest("PUT", path, EncodePairs(*pairs), headers);
  if (response.error) return response.error;
  if (response.status != 204) {
    return Error(fmt::format("got {} while reporting protection score on \"{}\". Response: {}", response.status, path,
                             BoundedText(response.body)));
  }
  return {};
}

}  // namespace plovet::gateways::gardix
