/*
 * Reads a features reply in two passes. DecodeFeatures checks the shape of the whole document and
 * throws at the first mismatch; ParseFeaturesReply turns that into an Error, then logs and sorts
 * the decoded entries. Because decoding ends before sorting begins, a bad entry late in the list
 * gives an error and never a partial result or a warning about earlier entries.
 */
#include "gateways/updatectrl/features_reply.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/bounded_text.h"

namespace plovet::gateways::updatectrl {

namespace {

struct FeatureError {
  std::string domain;
  std::string reason;
  std::string code;
};

// error is unset when the member is absent or null. An empty object still counts as an error, with
// three empty texts.
struct Feature {
  std::string name;
  std::string state;
  std::optional<FeatureError> error;
};

// A text member, absent or null as empty; anything else is a type error.
std::string TextMember(const nlohmann::json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(where + "." + key + " must be a string");
  return it->get<std::string>();
}

std::vector<Feature> DecodeFeatures(const nlohmann::json& doc) {
  if (!doc.is_object()) throw std::invalid_argument("features reply must be an object");
  std::vector<Feature> features;
  auto list = doc.find("features");
  // A missing or null list means no features, not a malformed reply.
  if (list == doc.end() || list->is_null()) return features;
  if (!list->is_array()) throw std::invalid_argument("features must be a list");
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& entry = (*list)[i];
    // The position goes into the messages: {"features":[{"name":1}]} fails with "features[0].name
    // must be a string".
    const std::string where = "features[" + std::to_string(i) + "]";
    // A null entry decodes to empty texts without an error, so it ends up in neither list.
    if (entry.is_null()) {
      features.push_back({});
      continue;
    }
    if (!entry.is_object()) throw std::invalid_argument(where + " must be an object");
    Feature feature{TextMember(entry, "name", where), TextMember(entry, "state", where), std::nullopt};
    auto error = entry.find("error");
    if (error != entry.end() && !error->is_null()) {
      if (!error->is_object()) throw std::invalid_argument(where + ".error must be an object");
      const std::string at = where + ".error";
      feature.error = FeatureError{TextMember(*error, "domain", at), TextMember(*error, "reason", at),
                                   TextMember(*error, "code", at)};
    }
    features.push_back(std::move(feature));
  }
  return features;
}

}  // namespace

Result<FeaturesReply> ParseFeaturesReply(std::string_view body, const log::Logger& logger) {
  FeaturesReply reply;
  if (body.empty()) return reply;
  std::vector<Feature> features;
  try {
    features = DecodeFeatures(nlohmann::json::parse(body));
  } catch (const std::exception& e) {
    return Fail(Error(BoundedText(e.what())));  // the parser quotes what it read
  }
  for (const auto& feature : features) {
    if (feature.error) {
      logger.Warn("[ParseFeaturesReply] feature reported with error",
                  {log::Str("feature", BoundedText(feature.name)), log::Str("state", BoundedText(feature.state)),
                   log::Str("domain", BoundedText(feature.error->domain)),
                   log::Str("code", BoundedText(feature.error->code)),
                   log::Str("reason", BoundedText(feature.error->reason))});
    }
    // The state is tested before the error, which is what keeps an installed feature with an error
    // available. An entry such as "installing" without an error is dropped.
    if (feature.state == "installed" || feature.state == "unknown") {
      reply.available.push_back(feature.name);
    } else if (feature.error) {
      reply.erroneous.push_back(feature.name);
    }
  }
  return reply;
}

}  // namespace plovet::gateways::updatectrl
