/*
 * Writes the JSON bodies sent to the units, and a log form of the run request. Members are
 * appended by hand in a fixed order, and raw JSON such as the policy goes through
 * polm::EncodeRawJSON, whose failure ends the encoding. A deployment writes all its members,
 * whereas a run request leaves out the empty ones.
 */
#include "gateways/units/wire.h"

#include "gateways/polm/wire.h"
#include "model/json_doc.h"

namespace plovet::gateways::units {

namespace {

// Expects out to begin with "{": a length of 1 means no member yet, so no comma. The value must
// already be encoded, only the key is quoted here.
void AppendMember(std::string& out, std::string_view key, std::string_view encoded) {
  if (out.size() > 1) out += ',';
  out += jsondoc::QuoteString(key);
  out += ':';
  out += encoded;
}

// A list of texts; an empty list is null, as the services' encoders write a missing list.
std::string EncodeTexts(const std::vector<std::string>& texts) {
  if (texts.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += jsondoc::QuoteString(texts[i]);
  }
  out += ']';
  return out;
}

std::string PrintBytes(const std::string& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    // Without the cast, bytes above 127 could print as negative numbers where char is signed: 0xC3
    // as -61 instead of 195.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

std::string PrintList(const std::vector<std::string>& items, bool raw) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += raw ? PrintBytes(items[i]) : items[i];
  }
  out += ']';
  return out;
}

}  // namespace

Result<std::string> PutDeploymentRequest::MarshalJSON() const {
  auto subject = polm::EncodeRawJSON(Subject);
  if (!subject) return subject;
  std::string out = "{";
  AppendMember(out, "state", jsondoc::QuoteString(State));
  AppendMember(out, "subject", *subject);
  AppendMember(out, "agentId", jsondoc::QuoteString(AgentID));
  // Always present, so a deployment without contexts sends "contextIds":null, while a run request
  // omits the member.
  AppendMember(out, "contextIds", EncodeTexts(ContextIDs));
  out += '}';
  return out;
}

Result<std::string> PutRunRequest::MarshalJSON() const {
  auto policy = polm::EncodeRawJSON(Policy);
  if (!policy) return policy;
  std::string out = "{";
  AppendMember(out, "policy", *policy);
  if (!ContextIDs.empty()) AppendMember(out, "contextIds", EncodeTexts(ContextIDs));
  if (!AgentID.empty()) AppendMember(out, "agentId", jsondoc::QuoteString(AgentID));
  if (!Tag.empty()) AppendMember(out, "tag", jsondoc::QuoteString(Tag));
  if (!State.empty()) AppendMember(out, "state", jsondoc::QuoteString(State));
  if (!Resources.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < Resources.size(); ++i) {
      auto resource = polm::EncodeRawJSON(Resources[i]);
      // One resource that can't be encoded fails the whole request, so no partial list is sent.
      if (!resource) return resource;
      if (i > 0) list += ',';
      list += *resource;
    }
    list += ']';
    AppendMember(out, "resources", list);
  }
  if (!Arg.empty()) AppendMember(out, "arg", jsondoc::QuoteString(Arg));
  out += '}';
  return out;
}

// Policy and resources appear as decimal byte values, so a policy beginning with {" is printed as
// [123 34 ...]. Empty fields keep their place and leave two spaces in a row.
std::string PutRunRequest::Print() const {
  return "{" + PrintBytes(Policy) + " " + PrintList(ContextIDs, false) + " " + AgentID + " " + Tag + " " + State +
         " " + PrintList(Resources, true) + " " + Arg + "}";
}

}  // namespace plovet::gateways::units
