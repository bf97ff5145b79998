/*
 * Turns headers and bodies into bounded or structured text for log records, with secret values
 * replaced. Bodies are parsed, masked in place and encoded again; text that does not parse as JSON
 * is logged as plain text. Masking runs before any shortening, since a cut JSON text could no
 * longer be parsed and its keys would not be found.
 */
#include "gateways/orvane/log_fields.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/bounded_text.h"
#include "gateways/json_codec.h"

namespace plovet::gateways::orvane {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsSecretHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "authorization", "proxy-authorization", "x-forward-authorization", "cookie", "set-cookie", "x-api-key"};
  std::string lower = Lower(name);
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

bool IsSecretKey(std::string_view key) {
  std::string lower = Lower(key);
  // These words match anywhere in a key, so client_secret is covered. Token names must match
  // whole, which leaves a key such as token_type readable.
  if (lower.find("secret") != std::string::npos || lower.find("password") != std::string::npos) return true;
  return lower == "token" || lower == "access_token" || lower == "refresh_token" || lower == "id_token" ||
         lower == "accesstoken" || lower == "refreshtoken";
}

// Nesting deeper than this is masked as a whole rather than walked.
constexpr int kMaxDepth = 64;

void Mask(jsoncodec::OrderedJson& j, int depth = 0) {
  // Bounds the recursion on deeply nested input. Plain values at this depth are kept, as they need
  // no further walk.
  if (depth >= kMaxDepth && (j.is_object() || j.is_array())) {
    j = kMasked;
    return;
  }
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // A matching key hides its whole value, even an object or array. Null stays, showing that no
      // value was given.
      if (IsSecretKey(it.key()) && !it.value().is_null()) {
        it.value() = kMasked;
      } else {
        Mask(it.value(), depth + 1);
      }
    }
  } else if (j.is_array()) {
    for (auto& item : j) Mask(item, depth + 1);
  }
}

std::optional<jsoncodec::OrderedJson> ParseMasked(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, so logging
  // cannot fail a request on it.
  auto parsed = jsoncodec::OrderedJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  Mask(parsed);
  return parsed;
}

}  // namespace

std::string HeadersForLog(const HeaderMap& headers) {
  jsoncodec::OrderedJson j = jsoncodec::OrderedJson::object();
  for (const auto& [name, values] : headers) {
    jsoncodec::OrderedJson list = jsoncodec::OrderedJson::array();
    for (const auto& v : values) list.push_back(IsSecretHeader(name) ? std::string(kMasked) : v);
    j[name] = std::move(list);
  }
  return jsoncodec::Dump(j);
}

std::string JsonBodyForLog(const std::optional<std::string>& body) {
  if (!body) return "null";
  auto masked = ParseMasked(*body);
  std::string json = masked ? jsoncodec::Dump(*masked) : jsoncodec::Dump(jsoncodec::OrderedJson(*body));
  // A body past the quoting bound is logged as a JSON text holding its bounded start.
  if (json.size() > kQuotedTextLimit) return jsoncodec::Dump(jsoncodec::OrderedJson(BoundedText(json)));
  return json;
}

std::string ReplyForLog(std::string_view reply) {
  if (reply.empty()) return {};
  if (auto masked = ParseMasked(reply)) return BoundedText(jsoncodec::Dump(*masked));
  return BoundedText(reply);
}

}  // namespace plovet::gateways::orvane
