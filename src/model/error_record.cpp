/*
 * Converts error records to and from JSON and gives access to their message and extra data.
 * Writing builds the text by hand, member by member in a fixed order, with the two free-form maps
 * encoded by one shared helper; reading parses the whole text first and then fills a fresh record,
 * which is returned only if every member decodes. The message has no field of its own: it lives in
 * the Debug map under "msg" and so travels with the debug data.
 */
#include "model/error_record.h"

#include "model/json_doc.h"

namespace plovet::errors {

namespace {

using jsondoc::Field;

void AppendMember(std::string& out, std::string_view key, std::string_view encoded) {
  // Expects out to start with its opening brace: a length of 1 means that no member has been
  // written yet, so no comma is due. The encoded value goes in as it is and must already be JSON.
  if (out.size() > 1) out += ',';
  out += jsondoc::QuoteString(key);
  out += ':';
  out += encoded;
}

Result<std::string> EncodeMap(const std::map<std::string, nlohmann::json>& values) {
  std::string out = "{";
  // std::map iterates in key order, so equal maps always give the same text.
  for (const auto& [key, value] : values) {
    auto encoded = jsondoc::EncodeGeneric(value);
    if (!encoded) return encoded;
    AppendMember(out, key, *encoded);
  }
  out += '}';
  return out;
}

plovet::Error DecodeMap(const jsondoc::Value* v, const Field& field, std::map<std::string, nlohmann::json>& out) {
  auto present = jsondoc::ExpectObject(v, field, "map[string]interface {}");
  if (!present) return present.error();
  // An absent map is no error and leaves out untouched.
  if (!*present) return {};
  for (const auto& [key, item] : v->members) {
    auto generic = jsondoc::ToGeneric(item);
    if (!generic) return generic.error();
    out[key] = std::move(*generic);
  }
  return {};
}

}  // namespace

std::string Error::Text() const { return Domain + ":" + Code; }

void Error::SetMessage(std::string_view message) { Debug["msg"] = std::string(message); }

std::string Error::GetMessage() const {
  auto it = Debug.find("msg");
  // A record read from JSON can hold any type under "msg"; without the type check, get would throw
  // for a number.
  if (it == Debug.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

void Error::AddContext(const std::string& key, nlohmann::json value) { Context[key] = std::move(value); }

void Error::AddDebugInfo(const std::string& key, nlohmann::json value) { Debug[key] = std::move(value); }

Result<std::string> Error::MarshalJSON() const {
  std::string out = "{";
  AppendMember(out, "domain", jsondoc::QuoteString(Domain));
  AppendMember(out, "code", jsondoc::QuoteString(Code));
  // The code is written a second time as the reason. ErrorFromJSON does not read it back, so Code
  // alone decides both.
  AppendMember(out, "reason", jsondoc::QuoteString(Code));
  if (!Context.empty()) {
    auto encoded = EncodeMap(Context);
    if (!encoded) return encoded;
    AppendMember(out, "context", *encoded);
  }
  // The link is written whenever it is set, even with all its parts empty, and then comes out as
  // an empty object; empty parts are left out one by one.
  if (KbLink) {
    std::string link = "{";
    const std::pair<const char*, const std::string*> members[] = {
        {"lineTag", &KbLink->LineTag}, {"serCode", &KbLink->SerCode}, {"version", &KbLink->Version},
        {"build", &KbLink->Build},     {"product", &KbLink->Product}, {"os", &KbLink->Os},
    };
    for (const auto& [key, value] : members) {
      if (!value->empty()) AppendMember(link, key, jsondoc::QuoteString(*value));
    }
    link += '}';
    AppendMember(out, "kbLink", link);
  }
  if (!Debug.empty()) {
    auto encoded = EncodeMap(Debug);
    if (!encoded) return encoded;
    AppendMember(out, "debug", *encoded);
  }
  out += '}';
  return out;
}

Result<Error> ErrorFromJSON(std::string_view text) {
  auto doc = jsondoc::Parse(text);
  if (!doc) return Fail(doc.error());
  // A null document gives an empty record, not an error.
  if (doc->kind == jsondoc::Kind::Null) return Error{};
  if (doc->kind != jsondoc::Kind::Object) {
    return Fail(plovet::Error("json: cannot unmarshal " + std::string(doc->kind == jsondoc::Kind::Array ? "array"
                                                                     : doc->kind == jsondoc::Kind::String ? "string"
                                                                     : doc->kind == jsondoc::Kind::Number ? "number"
                                                                                                          : "bool") +
                              " into Go value of type errors.Error"));
  }
  Error e;
  if (auto err = jsondoc::DecodeString(doc->Get("domain"), {"Error", "domain"}, e.Domain)) return Fail(err);
  if (auto err = jsondoc::DecodeString(doc->Get("code"), {"Error", "code"}, e.Code)) return Fail(err);
  if (auto err = DecodeMap(doc->Find("context"), {"Error", "context"}, e.Context)) return Fail(err);
  const jsondoc::Value* link = doc->Get("kbLink");
  auto has_link = jsondoc::ExpectObject(link, {"Error", "kbLink"}, "errors.KBLinkInfo");
  if (!has_link) return Fail(has_link.error());
  // KbLink is set only when the document has the object, so a missing link stays distinct from one
  // with empty parts, and MarshalJSON keeps that difference.
  if (*has_link) {
    KBLinkInfo info;
    const std::pair<const char*, std::string*> members[] = {
        {"lineTag", &info.LineTag}, {"serCode", &info.SerCode}, {"version", &info.Version},
        {"build", &info.Build},     {"product", &info.Product}, {"os", &info.Os},
    };
    for (const auto& [key, target] : members) {
      const std::string path = std::string("kbLink.") + key;
      if (auto err = jsondoc::DecodeString(link->Get(key), {"Error", path}, *target)) return Fail(err);
    }
    e.KbLink = std::move(info);
  }
  if (auto err = DecodeMap(doc->Find("debug"), {"Error", "debug"}, e.Debug)) return Fail(err);
  return e;
}

}  // namespace plovet::errors
