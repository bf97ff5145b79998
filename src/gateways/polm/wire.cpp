/*
 * Writes the outgoing records as JSON text and picks raw documents out of the replies. Records are
 * built member by member through AppendMember; nested records encode themselves first, and a
 * failure in one is passed up in place of a partial text. Compact does the rewriting of embedded
 * JSON but does not check it, so EncodeRawJSON parses its input beforehand. The decoders open just
 * the outer levels of a reply and hand the inner documents on as text. They differ on a missing
 * list: an error for applications, an empty result for policies.
 */
#include "gateways/polm/wire.h"

#include "model/json_doc.h"

namespace plovet::gateways::polm {

namespace {

// Expects `out` to start with its opening brace: a length of 1 means no member yet, so no comma.
// After `{"id":"a"` the next member gets one. The key is quoted here, but `encoded` must already
// be valid JSON.
void AppendMember(std::string& out, std::string_view key, std::string_view encoded) {
  if (out.size() > 1) out += ',';
  out += jsondoc::QuoteString(key);
  out += ':';
  out += encoded;
}

// Compacts a valid JSON text and escapes the characters that are unsafe inside HTML.
std::string Compact(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // Two flags carry the state from byte to byte: `in_text` says whether the position is between
  // quotes, `escaped` whether the byte before was a backslash that still awaits its partner.
  bool in_text = false;
  bool escaped = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (!in_text) {
      // These four are all the white space that JSON allows between tokens; inside a text the same
      // bytes are content and stay.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_text = true;
      out += static_cast<char>(c);
      continue;
    }
    // The byte after a backslash is copied without being looked at. In `\"` the quote therefore
    // does not end the text, while in `\\"` the second backslash clears the flag and the quote
    // does end it.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_text = false;
    } else if (c == '<') {
      // The escape stands for the same character once decoded, so the value is unchanged although
      // the bytes differ.
      out += "\\u003c";
      continue;
    } else if (c == '>') {
      out += "\\u003e";
      continue;
    } else if (c == '&') {
      out += "\\u0026";
      continue;
    } else if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(raw[i + 2]) == 0xA8 || static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      // In UTF-8 the two separators are E2 80 A8 and E2 80 A9, so the third byte decides. Other
      // characters that begin with E2 fail the condition and are copied byte by byte.
      out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the character; the loop's own step passes the first.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The raw texts of the elements of a list member (absent or null: none).
Result<std::vector<std::string>> RawItems(const jsondoc::Value* list, const jsondoc::Field& field) {
  // The result has two layers: a failure means a member of the wrong type, while a success holding
  // false means absent or null. `list` may be a null pointer, so it is not touched until both are
  // checked.
  auto present = jsondoc::ExpectArray(list, field, "[]json.RawMessage");
  if (!present) return Fail(present.error());
  std::vector<std::string> items;
  if (!*present) return items;
  items.reserve(list->items.size());
  // Each element's text is copied into a string of its own, so the items do not depend on the
  // parsed document, which ends with the decoder.
  for (const auto& item : list->items) items.emplace_back(item.raw);
  return items;
}

}  // namespace

// The parsed tree serves as a check and is then dropped. The output is made from the raw text, so
// member order and the spelling of numbers stay as they were.
Result<std::string> EncodeRawJSON(std::string_view raw) {
  if (raw.empty()) return std::string("null");
  auto parsed = jsondoc::Parse(raw);
  if (!parsed) {
    return Fail(Error::Wrap("json: error calling MarshalJSON for type json.RawMessage: " + parsed.error().message(),
                            parsed.error()));
  }
  return Compact(raw);
}

// Cannot fail, as its members are plain texts; with all of them empty the result is "{}".
std::string Resource::MarshalJSON() const {
  std::string out = "{";
  if (!ID.empty()) AppendMember(out, "id", jsondoc::QuoteString(ID));
  if (!AgentID.empty()) AppendMember(out, "agentId", jsondoc::QuoteString(AgentID));
  if (!Name.empty()) AppendMember(out, "name", jsondoc::QuoteString(Name));
  out += '}';
  return out;
}

Result<std::string> DeploymentStatus::MarshalJSON() const {
  std::string out = "{";
  // Written even when the text is empty, unlike the optional members of the other records.
  AppendMember(out, "state", jsondoc::QuoteString(State));
  if (!Errors.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < Errors.size(); ++i) {
      auto encoded = Errors[i].MarshalJSON();
      if (!encoded) return encoded;
      if (i > 0) list += ',';
      // Gives the error record the same compact, escaped form as other embedded JSON.
      list += Compact(*encoded);
    }
    list += ']';
    AppendMember(out, "errors", list);
  }
  out += '}';
  return out;
}

Result<std::string> AgentStatus::MarshalJSON() const {
  std::string out = "{";
  if (!ContextID.empty()) AppendMember(out, "context_id", jsondoc::QuoteString(ContextID));
  if (!PolicyID.empty()) AppendMember(out, "policy_id", jsondoc::QuoteString(PolicyID));
  if (!AgentID.empty()) AppendMember(out, "agent_id", jsondoc::QuoteString(AgentID));
  if (Deployment) {
    auto deployment = Deployment->MarshalJSON();
    if (!deployment) return deployment;
    AppendMember(out, "deployment", *deployment);
  }
  // A sequence number of 0 cannot be told from an unset one by the receiver; a negative one is
  // written.
  if (SequenceID != 0) AppendMember(out, "sequence_id", std::to_string(SequenceID));
  if (NextRunTime) AppendMember(out, "next_run_time", jsondoc::QuoteString(FormatRFC3339Nano(*NextRunTime)));
  out += '}';
  return out;
}

Result<std::string> PatchApplicationsStatusRequest::MarshalJSON() const {
  std::string list = "[";
  for (size_t i = 0; i < Items.size(); ++i) {
    auto item = Items[i].MarshalJSON();
    if (!item) return item;
    if (i > 0) list += ',';
    list += *item;
  }
  list += ']';
  // A request without items is still sent with the key, as null like any empty list.
  std::string out = "{";
  AppendMember(out, "items", Items.empty() ? std::string("null") : list);
  out += '}';
  return out;
}

// One shared instance, so callers can compare a failure against it and need not match the text.
const Error& ErrListingWithoutItems() {
  static const Error err("applications listing without items");
  return err;
}

Result<GetApplicationsResponse> DecodeGetApplicationsResponse(std::string_view body) {
  // The applications are kept as raw documents: their trees are not held beside each other.
  auto doc = jsondoc::ParseShallow(body, 2);
  // The depth of 2 covers the reply object and its list. The policies reply needs 4: object, list,
  // item and the item's "policy" list.
  if (!doc) return Fail(doc.error());
  GetApplicationsResponse response;
  // Only a reply that carries its list may say that nothing is assigned: an empty or null body
  // would otherwise revoke every application of the machine.
  if (doc->kind == jsondoc::Kind::Null) return Fail(ErrListingWithoutItems());
  if (doc->kind != jsondoc::Kind::Object) return Fail(jsondoc::NotAnObject(*doc, "polm.GetApplicationsResponse"));
  const jsondoc::Value* list = doc->Find("items");
  if (list == nullptr) return Fail(ErrListingWithoutItems());
  // An explicit "items": null gets past the check above and yields an empty list here, so it
  // counts as "nothing assigned", whereas a missing key is an error.
  auto items = RawItems(list, {"GetApplicationsResponse", "items"});
  if (!items) return Fail(items.error());
  response.Items = std::move(*items);
  return response;
}

Result<GetPoliciesResponse> DecodeGetPoliciesResponse(std::string_view body) {
  auto doc = jsondoc::ParseShallow(body, 4);
  if (!doc) return Fail(doc.error());
  GetPoliciesResponse response;
  // A null body is an empty result here, while the applications decoder rejects it.
  if (doc->kind == jsondoc::Kind::Null) return response;
  if (doc->kind != jsondoc::Kind::Object) return Fail(jsondoc::NotAnObject(*doc, "polm.GetPoliciesResponse"));
  const jsondoc::Value* items = doc->Find("items");
  auto present = jsondoc::ExpectArray(items, {"GetPoliciesResponse", "items"}, "[]polm.PolicyItem");
  if (!present) return Fail(present.error());
  if (!*present) return response;
  for (const auto& item : items->items) {
    PolicyItem decoded;
    // A null item still adds an entry without policies, so the result has as many entries as the
    // reply has items.
    if (item.kind != jsondoc::Kind::Null) {
      if (item.kind != jsondoc::Kind::Object) {
        return Fail(jsondoc::TypeError(item, {"GetPoliciesResponse", "items"}, "polm.PolicyItem"));
      }
      // Without a "policy" member the lookup gives a null pointer, which RawItems turns into an
      // empty list.
      auto policies = RawItems(item.Find("policy"), {"GetPoliciesResponse", "items.policy"});
      if (!policies) return Fail(policies.error());
      decoded.Policy = std::move(*policies);
    }
    response.Items.push_back(std::move(decoded));
  }
  return response;
}

}  // namespace plovet::gateways::polm
