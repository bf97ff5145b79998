#include "gateways/units/errors.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/bounded_text.h"

namespace plovet::gateways::units {

namespace {

// The longest body read as an error record: a larger one is only quoted, so that a unit cannot make
// the service build a document of its whole answer.
constexpr std::size_t kRecordLimit = 256u << 10;

std::optional<std::string> textMember(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return BoundedText(it->get_ref<const std::string&>());
}

}  // namespace

UnitReply::UnitReply(int status, const std::string& body) : status(status), body(BoundedText(body)) {
  if (body.size() > kRecordLimit) return;
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return;
  record = true;
  code = textMember(doc, "code");
  message = textMember(doc, "message");
  if (auto debug = doc.find("debug"); !message && debug != doc.end() && debug->is_object()) {
    message = textMember(*debug, "msg");
  }
}

const Error& ErrPolicyUnmapped() {
  // Has() looks for this very object, so every call must return the same instance.
  static const Error err("policy unmapped");
  return err;
}

Error NewPolicyRejected(Error cause, bool afterAcceptance) {
  // Copied first, because cause is moved away in the return statement.
  std::string message = cause.message();
  auto detail = std::make_shared<ErrPolicyRejected>();
  detail->afterAcceptance = afterAcceptance;
  return Error::WithDetail(std::move(message), std::move(detail), std::move(cause));
}

Error NewUnitUnavailable(Error cause) {
  std::string message = cause.message();
  return Error::WithDetail(std::move(message), std::make_shared<ErrUnitUnavailable>(), std::move(cause));
}

Error NewUnitReplyError(std::string message, int status, const std::string& body) {
  return Error::WithDetail(std::move(message), std::make_shared<UnitReply>(status, body));
}

}  // namespace plovet::gateways::units
