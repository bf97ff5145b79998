/*
 * Masks a secret in a text by building its three forms and replacing each in turn.
 */
#include "gateways/credstore/secret_mask.h"

#include <vector>

#include "base/base64.h"
#include "gateways/json_codec.h"

namespace plovet::gateways::credstore {

namespace {

void ReplaceAll(std::string& text, const std::string& needle) {
  // An empty needle matches at every position, so the loop below would not end.
  if (needle.empty()) return;
  static constexpr std::string_view kMask = "[secret]";
  // The search goes on after the mask, so a secret such as "secret" is not found again inside it.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kMask.size())) {
    text.replace(at, needle.size(), kMask);
  }
}

}  // namespace

std::string MaskSecret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.empty()) return out;
  std::string escaped = jsoncodec::Dump(jsoncodec::OrderedJson(std::string(secret)));
  // For p"w Dump gives "p\"w", six characters; the four in the middle are kept.
  escaped = escaped.substr(1, escaped.size() - 2);  // without the quotes
  // Longest first, so that a form holding another is masked whole.
  std::vector<std::string> forms = {Base64Encode(secret), escaped, std::string(secret)};
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) ReplaceAll(out, form);
  return out;
}

}  // namespace plovet::gateways::credstore
