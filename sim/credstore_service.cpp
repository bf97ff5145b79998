/*
 * Answers create, read, list, update and delete requests from two in-memory maps of credentials.
 * Configure fills the maps from the scenario. Handle then locks the mutex once, picks one map by
 * the routing header and hands it by reference to create, updateIdentityAndSecret or list, which
 * rely on that lock and must not take it again. Credential and State copy records out under the
 * same mutex, so their callers hold nothing that a later request could change.
 */
#include "sim/credstore_service.h"

#include "base/base64.h"
#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr std::string_view kCredentials = "/api/credentials_store/v3/credentials";
constexpr char kDomain[] = "CREDENTIALS_STORE";
// A fixed time keeps replies the same from run to run.
constexpr char kStamp[] = "2026-01-01T00:00:00Z";

net::Response BadRequest(const std::string& message) { return ServiceError(400, kDomain, "BAD_REQUEST", message); }
net::Response NotFound() { return ServiceError(404, kDomain, "NOT_FOUND", "credential not found"); }

// A secret on the wire must be standard Base64; the fake refuses anything else as the store would.
bool SecretIsValid(const Json& record) {
  // An absent secret passes, but a null or numeric one does not.
  if (!record.contains("secret")) return true;
  return record["secret"].is_string() && Base64Decode(record["secret"].get<std::string>()).has_value();
}

// Builds a map by id from one scenario list, or fails at the first bad record. A missing list
// gives an empty store, and of two records with the same id the later one wins.
Result<std::map<std::string, Json>> LoadStore(const Json& list, const std::string& where) {
  std::map<std::string, Json> store;
  if (list.is_null()) return store;
  if (!list.is_array()) return Fail(Error("scenario: services.credentials_store." + where + " must be a list"));
  for (const auto& record : list) {
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) {
      return Fail(Error("scenario: services.credentials_store." + where + ": every credential needs an id"));
    }
    if (!SecretIsValid(record)) {
      return Fail(Error("scenario: services.credentials_store." + where + ": a secret must be Base64"));
    }
    store[record["id"].get<std::string>()] = record;
  }
  return store;
}

// A filter that is absent or empty lets everything through. Once it has a value, a record without
// that field does not match, because Member gives null for it.
bool Matches(const net::QueryValues& query, const std::string& key, const Json& value) {
  auto it = query.find(key);
  if (it == query.end() || it->second.empty() || it->second.front().empty()) return true;
  return value.is_string() && value.get<std::string>() == it->second.front();
}

// Gives null for a non-object as well as for a missing key, so lookups can be chained: a record
// without a scope yields a null scope, and then a null type.
Json Member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json();
}

// Takes the record by value, so the stored one keeps its secret.
Json WithoutSecret(Json record) {
  record.erase("secret");
  return record;
}

}  // namespace

Error CredentialsStoreService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.credentials_store must be an object");
  // Both lists are read before anything is assigned, so an error in either leaves the previous
  // stores untouched.
  auto external = LoadStore(Member(section, "external"), "external");
  if (!external) return external.error();
  auto local = LoadStore(Member(section, "local"), "local");
  if (!local) return local.error();
  std::lock_guard lock(mu_);
  // section_ is optional so that a first call with a null section still differs from "never
  // configured". version_ is not reset on a change, so version numbers keep rising.
  if (section_ && *section_ == section) return {};  // unchanged: keep what was stored at run time
  section_ = section;
  external_ = std::move(*external);
  local_ = std::move(*local);
  return {};
}

std::optional<Json> CredentialsStoreService::Credential(const std::string& instance, const std::string& id) const {
  std::lock_guard lock(mu_);
  // Any name other than "external" reads the local store.
  const Store& store = instance == "external" ? external_ : local_;
  auto it = store.find(id);
  if (it == store.end()) return std::nullopt;
  return it->second;
}

Json CredentialsStoreService::State() const {
  std::lock_guard lock(mu_);
  Json out = Json::object();
  // Set first so that an empty instance shows as {} and not as null.
  out["external"] = Json::object();
  out["local"] = Json::object();
  for (const auto& [id, record] : external_) out["external"][id] = record;
  for (const auto& [id, record] : local_) out["local"][id] = record;
  return out;
}

net::Response CredentialsStoreService::Handle(const net::Request& request) {
  // Must precede the substr below, which throws if the path is shorter than the prefix.
  if (!PathHasPrefix(request.path, std::string(kCredentials))) {
    return ServiceError(404, kDomain, "NOT_FOUND", "no such resource path");
  }
  std::lock_guard lock(mu_);
  Store& store = GetHeader(request.headers, "X-Proxy-ForceRoute") == "external" ? external_ : local_;
  const std::string rest = request.path.substr(kCredentials.size());
  const std::string& m = request.method;
  if (rest.empty() || rest == "/") {
    if (m == "POST") return create(store, request);
    if (m == "GET") return list(store, request);
    return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
  }
  std::string id = rest.substr(1);
  constexpr std::string_view kIdentityAndSecret = "/identity_and_secret";
  // Tested before the lookup, or the suffix would be taken as part of the id.
  // "C1@P7/identity_and_secret" becomes "C1@P7".
  if (id.ends_with(kIdentityAndSecret)) {
    id.resize(id.size() - kIdentityAndSecret.size());
    if (m != "PUT") return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
    return updateIdentityAndSecret(store, id, request);
  }
  auto it = store.find(id);
  // The id is looked up before the method is judged: an unsupported method gives 404 for an
  // unknown id and 405 for a known one.
  if (it == store.end()) return NotFound();
  if (m == "GET") {
    // Only the exact text "true" reveals the secret; "1" or "True" does not.
    const bool withSecret = request.query.contains("include_secret") &&
                            !request.query.at("include_secret").empty() &&
                            request.query.at("include_secret").front() == "true";
    return JsonReply(200, withSecret ? it->second : WithoutSecret(it->second));
  }
  if (m == "DELETE") {
    store.erase(it);
    return NoContent();
  }
  return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
}

net::Response CredentialsStoreService::create(Store& store, const net::Request& request) {
  auto body = ParseJson(request.body);
  if (!body || !body->is_object()) return BadRequest("the body must be a JSON object");
  if (!SecretIsValid(*body)) return BadRequest("secret must be standard Base64");
  std::string id = body->contains("id") && (*body)["id"].is_string() ? (*body)["id"].get<std::string>() : "";
  // An id that is missing, empty or not text is replaced by one made from the store's size: with
  // two credentials stored, the new one is "cred-3".
  if (id.empty()) id = "cred-" + std::to_string(store.size() + 1);
  // Refused before version_ is raised, so a duplicate uses up no version number.
  if (store.contains(id)) return ServiceError(409, kDomain, "ALREADY_EXISTS", "credential id already exists");
  Json record = *body;
  // Written after the body is copied, so these fields override whatever the caller sent for them.
  // Both stores draw on the one version counter.
  record["id"] = id;
  record["tenant"] = "sim-tenant";
  record["version"] = ++version_;
  record["createdAt"] = kStamp;
  record["updatedAt"] = kStamp;
  record["secretAutogenerated"] = false;
  store[id] = record;
  return JsonReply(201, WithoutSecret(record));
}

net::Response CredentialsStoreService::updateIdentityAndSecret(Store& store, const std::string& id,
                                                               const net::Request& request) {
  auto it = store.find(id);
  if (it == store.end()) return NotFound();
  auto body = ParseJson(request.body);
  if (!body || !body->is_object()) return BadRequest("the body must be a JSON object");
  // All checks come before the first write, so a refused update leaves the record as it was. A
  // field missing from the body keeps its old value, and even "{}" raises the version.
  if (!SecretIsValid(*body)) return BadRequest("secret must be standard Base64");
  if (body->contains("identity")) it->second["identity"] = (*body)["identity"];
  if (body->contains("secret")) it->second["secret"] = (*body)["secret"];
  it->second["version"] = ++version_;
  return NoContent();
}

net::Response CredentialsStoreService::list(const Store& store, const net::Request& request) const {
  const auto& q = request.query;
  Json out = Json::array();
  // Zero means no limit, and a negative number has the same effect.
  int64_t limit = 0;
  if (auto it = q.find("limit"); it != q.end() && !it->second.empty()) {
    try {
      limit = std::stoll(it->second.front());
    } catch (const std::exception&) {
      return BadRequest("limit must be a number");
    }
  }
  for (const auto& [id, record] : store) {
    const Json scope = Member(record, "scope");
    if (!Matches(q, "scope_type", Member(scope, "type")) ||
        !Matches(q, "scope_subtype", Member(scope, "subType")) ||
        !Matches(q, "scope_value", Member(scope, "value")) ||
        !Matches(q, "tenant_id", Member(record, "tenant"))) {
      continue;
    }
    // Comes after the filters, so the limit counts matching records and not those looked at.
    if (limit > 0 && static_cast<int64_t>(out.size()) >= limit) break;
    out.push_back(record);
  }
  return JsonReply(200, out);
}

}  // namespace plovet::sim
