/*
 * Decodes policy documents in two ways. NewPolicyFromJSON fills the public fields and keeps the
 * text as given; Equal parses the kept texts of both policies again, into a wider private view,
 * and compares those views. Equal therefore depends on the JSON member alone, and changing another
 * member of a Policy does not affect its answer. Both ways share the decoding of dependencies, and
 * both stop at the first error without handing out a partly filled result.
 */
#include "model/policy.h"

#include <optional>

#include "model/json_doc.h"

namespace plovet::model {

namespace {

using jsondoc::Field;

// A null value leaves out as it was, so a null entry in a list becomes a default Dependency. The
// kind is checked before any member is looked up, and path is extended with the member's key for
// error messages, as in externalDependencies.role.
Error DecodeDependency(const jsondoc::Value& v, std::string_view record, const std::string& path, Dependency& out) {
  if (v.kind == jsondoc::Kind::Null) return {};
  if (v.kind != jsondoc::Kind::Object) return jsondoc::TypeError(v, {record, path}, "model.Dependency");
  const std::pair<const char*, std::string*> texts[] = {
      {"namespace", &out.Namespace}, {"path", &out.Path}, {"tenantId", &out.TenantID}, {"role", &out.Role}};
  // Members are decoded in table order, so with two bad members the error names the one listed
  // first here, not the one first in the document.
  for (const auto& [key, target] : texts) {
    if (Error err = jsondoc::DecodeString(v.Get(key), {record, path + "." + key}, *target)) return err;
  }
  return jsondoc::DecodeTime(v.Get("timestamp"), {record, path + ".timestamp"}, out.Timestamp);
}

// Decodes "externalDependencies"; absent or null gives no list, which differs from an empty list.
Error DecodeDependencies(const jsondoc::Value* v, std::string_view record,
                         std::optional<std::vector<Dependency>>& out) {
  // There are three outcomes: an error for a wrong kind, false for null or absent, and true for an
  // array. Only after true may v be dereferenced below.
  auto present = jsondoc::ExpectArray(v, {record, "externalDependencies"}, "[]model.Dependency");
  if (!present) return present.error();
  if (!*present) {
    if (v != nullptr) out.reset();  // an explicit null clears the list
    return {};
  }
  // The list is built aside and moved at the end, so an error in a later entry leaves out
  // untouched.
  std::vector<Dependency> deps;
  deps.reserve(v->items.size());
  for (const auto& item : v->items) {
    Dependency dep;
    // Each entry gets the same path, without an index, so an error does not tell which entry was
    // wrong.
    if (Error err = DecodeDependency(item, record, "externalDependencies", dep)) return err;
    deps.push_back(std::move(dep));
  }
  out = std::move(deps);
  return {};
}

// Empty text gives no features, but otherwise n bars give n + 1 pieces, empty ones included:
// "a|b||c" becomes "a", "b", "", "c".
std::vector<std::string> SplitFeatures(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, bar - start));
    // After a closing bar start equals the text's size, which substr accepts, so "a|" ends with an
    // empty piece.
    start = bar + 1;
  }
}

// The view of a policy document used only to compare two policies.
struct policyFields {
  std::string ID;
  // Kept as plain text, so two spellings of one moment count as different here, unlike the parsed
  // timestamps of dependencies.
  std::string CreatedAt;
  std::string DeletedAt;
  std::string TenantID;
  std::string Type;
  std::string Name;
  std::string Origin;
  bool Enabled = false;
  std::optional<std::string> Settings;  // the raw JSON value as written; absent differs from any value
  std::string TemplateSourceID;
  std::string Euc;
  std::string PlanHash;
  std::string LSFeatures;
  std::optional<std::vector<Dependency>> ExternalDependencies;
  int64_t SequenceID = 0;

  // Compares member by member, so a field added above takes part at once; it must also be decoded
  // in ParsePolicyFields to have any effect.
  friend bool operator==(const policyFields&, const policyFields&) = default;
};

Result<policyFields> ParsePolicyFields(std::string_view document) {
  auto doc = jsondoc::Parse(document);
  if (!doc) return Fail(doc.error());
  policyFields f;
  // A null document gives the default view, the same one as {}.
  if (doc->kind == jsondoc::Kind::Null) return f;
  if (doc->kind != jsondoc::Kind::Object) return Fail(jsondoc::NotAnObject(*doc, "model.policyFields"));
  const jsondoc::Value& d = *doc;
  const std::pair<const char*, std::string*> texts[] = {
      {"id", &f.ID},         {"createdAt", &f.CreatedAt},
      {"deletedAt", &f.DeletedAt}, {"tenantId", &f.TenantID},
      {"type", &f.Type},     {"name", &f.Name},
      {"origin", &f.Origin}, {"templateSourceId", &f.TemplateSourceID},
      {"euc", &f.Euc},       {"planHash", &f.PlanHash},
      {"lsFeatures", &f.LSFeatures},
  };
  for (const auto& [key, target] : texts) {
    if (Error err = jsondoc::DecodeString(d.Get(key), {"policyFields", key}, *target)) return Fail(err);
  }
  if (Error err = jsondoc::DecodeBool(d.Get("enabled"), {"policyFields", "enabled"}, f.Enabled)) return Fail(err);
  // Find also reports an explicit null, so {"settings":null} is kept as the text null and differs
  // from no settings. The text goes into its own string because f outlives doc.
  if (const jsondoc::Value* settings = d.Find("settings")) f.Settings = std::string(settings->raw);
  if (Error err = DecodeDependencies(d.Find("externalDependencies"), "policyFields", f.ExternalDependencies)) {
    return Fail(err);
  }
  if (Error err = jsondoc::DecodeInt64(d.Get("sequenceId"), {"policyFields", "sequenceId"}, f.SequenceID)) {
    return Fail(err);
  }
  return f;
}

}  // namespace

std::string Dependency::MarshalJSON() const {
  std::string out = "{\"namespace\":" + jsondoc::QuoteString(Namespace) + ",\"path\":" + jsondoc::QuoteString(Path) +
                    ",\"tenantId\":" + jsondoc::QuoteString(TenantID) + ",\"timestamp\":\"" +
                    FormatRFC3339Nano(Timestamp) + "\"";
  // An empty role can be left out because reading the object back leaves Role empty.
  if (!Role.empty()) out += ",\"role\":" + jsondoc::QuoteString(Role);
  out += '}';
  return out;
}

Result<Dependency> DependencyFromJSON(std::string_view document) {
  auto doc = jsondoc::Parse(document);
  if (!doc) return Fail(doc.error());
  Dependency dep;
  // Checked here so that a whole document of the wrong kind gets the reader's top-level error and
  // not the member error of DecodeDependency.
  if (doc->kind != jsondoc::Kind::Null && doc->kind != jsondoc::Kind::Object) {
    return Fail(jsondoc::NotAnObject(*doc, "model.Dependency"));
  }
  if (Error err = DecodeDependency(*doc, "Dependency", "", dep)) return Fail(err);
  return dep;
}

// This policy is parsed first, so its error wins when both documents are bad. The view reads keys
// that NewPolicyFromJSON skips: a text such as {"sequenceId":"1"} makes a Policy but is an error
// here, even against itself.
Result<bool> Policy::Equal(const Policy& other) const {
  auto mine = ParsePolicyFields(JSON);
  if (!mine) return Fail(mine.error());
  auto theirs = ParsePolicyFields(other.JSON);
  if (!theirs) return Fail(theirs.error());
  return *mine == *theirs;
}

Result<Policy> NewPolicyFromJSON(std::string_view document) {
  auto doc = jsondoc::Parse(document);
  if (!doc) return Fail(doc.error());
  Policy policy;
  // A null document is accepted and leaves the fields at their defaults, with only JSON set.
  if (doc->kind != jsondoc::Kind::Null) {
    if (doc->kind != jsondoc::Kind::Object) return Fail(jsondoc::NotAnObject(*doc, "model.Policy"));
    const jsondoc::Value& d = *doc;
    std::string features;
    if (Error err = jsondoc::DecodeString(d.Get("id"), {"Policy", "id"}, policy.ID)) return Fail(err);
    if (Error err = jsondoc::DecodeString(d.Get("type"), {"Policy", "type"}, policy.Type)) return Fail(err);
    if (Error err = jsondoc::DecodeBool(d.Get("enabled"), {"Policy", "enabled"}, policy.Enabled)) return Fail(err);
    if (Error err = jsondoc::DecodeString(d.Get("lsFeatures"), {"Policy", "lsFeatures"}, features)) return Fail(err);
    std::optional<std::vector<Dependency>> deps;
    if (Error err = DecodeDependencies(d.Find("externalDependencies"), "Policy", deps)) return Fail(err);
    policy.LSFeatures = SplitFeatures(features);
    // No list and an empty list both end as an empty vector here; only the view used by Equal
    // tells them apart.
    if (deps) policy.Dependencies = std::move(*deps);
  }
  // Keeps the exact input, spacing and unread keys included, because Equal parses it again and
  // compares the settings by their raw text.
  policy.JSON = std::string(document);
  return policy;
}

}  // namespace plovet::model
