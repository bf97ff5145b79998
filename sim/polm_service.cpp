#include "sim/polm_service.h"

#include <algorithm>
#include <string_view>

#include "base/pattern.h"
#include "sim/replies.h"
#include "sim/request_args.h"

namespace plovet::sim {

namespace {

constexpr char kApplications[] = "/api/policy_management/v2/applications";
constexpr char kPolicies[] = "/api/policy_management/v2/policies";
constexpr char kAgentStatuses[] = "/api/policy_management/v4/applications/agent_statuses";

// Turns everything that is not a string, including a missing key or a number, into "". A document
// without a usable id is therefore indexed under the empty id.
std::string Text(const Json& document, const char* key) {
  if (!document.is_object() || !document.contains(key) || !document[key].is_string()) return "";
  return document[key].get<std::string>();
}

std::string Nested(const Json& document, const char* object, const char* key) {
  // The key is tested first because operator[] on a const Json must not be given an absent key.
  // Text then copes with an inner value that is not an object.
  if (!document.is_object() || !document.contains(object)) return "";
  return Text(document[object], key);
}

// The index key of an application: its context id and policy id, which hold no NUL byte.
std::string ApplicationKey(const std::string& contextID, const std::string& policyID) {
  // The separator keeps pairs apart: without it, ("a", "bc") and ("ab", "c") would share the key
  // "abc". It is pushed as a character because appending the literal "\0" as a C string would add
  // nothing.
  std::string key = contextID;
  key.push_back('\0');
  key += policyID;
  return key;
}

std::string ApplicationKey(const Json& document) {
  return ApplicationKey(Nested(document, "context", "id"), Nested(document, "policy", "id"));
}

// Writes {"items":[...]} straight from the stored documents, without copying them into a reply
// document first (listings are the stand-in's largest answers).
class ItemsWriter {
 public:
  ItemsWriter() : body_("{\"items\":[") {}
  void Add(const Json& document, std::string_view before = "", std::string_view after = "") {
    if (!first_) body_ += ',';
    first_ = false;
    body_ += before;
    // The replace handler substitutes bytes that are not valid UTF-8, where the default would
    // throw. The arguments before it keep the output compact.
    body_ += document.dump(-1, ' ', false, Json::error_handler_t::replace);
    body_ += after;
  }
  // Moves the buffer out, so call it once and last. With nothing added the body is {"items":[]}.
  net::Response Reply() { return net::Response::Json(200, std::move(body_) + "]}"); }

 private:
  std::string body_;
  bool first_ = true;
};

// An absent or null key means an empty list. One element that is not an object fails the whole
// list, so the caller gets either all documents or an error.
Result<std::vector<Json>> Documents(const Json& section, const char* key) {
  std::vector<Json> documents;
  if (!section.contains(key) || section[key].is_null()) return documents;
  if (!section[key].is_array()) return Fail(Error(std::string("scenario: services.polm.") + key + " must be a list"));
  for (const auto& document : section[key]) {
    if (!document.is_object()) {
      return Fail(Error(std::string("scenario: services.polm.") + key + " must hold JSON objects"));
    }
    documents.push_back(document);
  }
  return documents;
}

}  // namespace

Error PolmService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.polm must be an object");
  const Json doc = section.is_null() ? Json::object() : section;
  // Both lists are checked before any member changes, so a refused section leaves the previous
  // documents in use.
  auto applications = Documents(doc, "applications");
  if (!applications) return applications.error();
  auto policies = Documents(doc, "policies");
  if (!policies) return policies.error();
  std::lock_guard lock(mu_);
  // The comparison uses the section as it was given, so null and {} count as different sections
  // although both load no documents.
  std::string text = section.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (section_ && *section_ == text) return {};  // unchanged: keep the run-time edits
  section_ = std::move(text);
  // Received agent statuses are left alone here; ClearAgentStatuses is what empties them.
  applications_ = std::move(*applications);
  policies_ = std::move(*policies);
  reindex();
  return {};
}

Json PolmService::State() const {
  std::lock_guard lock(mu_);
  return Json{{"applications", applications_}, {"policies", policies_}, {"agentStatuses", statuses_}};
}

// Paths must match in full. A known path with the wrong method gives 405, and any other path gives
// 404. The lock is left to the handlers.
net::Response PolmService::Handle(const net::Request& request) {
  if (request.path == kApplications) {
    if (request.method != "GET") return ServiceError(405, "POLM", "METHOD_NOT_ALLOWED", "method not allowed");
    return listApplications(request);
  }
  if (request.path == kPolicies) {
    if (request.method != "GET") return ServiceError(405, "POLM", "METHOD_NOT_ALLOWED", "method not allowed");
    return listPolicies(request);
  }
  if (request.path == kAgentStatuses) {
    if (request.method != "PATCH") return ServiceError(405, "POLM", "METHOD_NOT_ALLOWED", "method not allowed");
    return patchStatuses(request);
  }
  return ServiceError(404, "POLM", "NOT_FOUND", "no such policy manager path");
}

net::Response PolmService::listApplications(const net::Request& request) {
  const std::string policyID = FirstQuery(request, "policyId");
  const std::vector<std::string> patterns = SplitCommas(FirstQuery(request, "policyTypes"));
  auto typeWanted = [&patterns](const std::string& type) {
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(), [&type](const std::string& pattern) {
      auto matched = MatchPattern(pattern, type);
      // A pattern that MatchPattern reports as an error counts as no match, so it does not fail
      // the request.
      return matched && *matched;
    });
  };
  ItemsWriter items;
  std::lock_guard lock(mu_);
  for (const auto& app : applications_) {
    if (!policyID.empty() && Nested(app, "policy", "id") != policyID) continue;
    if (!typeWanted(Nested(app, "policy", "type"))) continue;
    items.Add(app);
  }
  return items.Reply();
}

net::Response PolmService::listPolicies(const net::Request& request) {
  ItemsWriter items;
  std::lock_guard lock(mu_);
  // Unknown ids are skipped and repeated ids are answered again. With p1 and p2 known,
  // policyIds=p2,zz,p1 gives two items, p2 and then p1.
  for (const auto& id : SplitCommas(FirstQuery(request, "policyIds"))) {
    if (const Json* policy = findPolicy(id)) items.Add(*policy, "{\"policy\":[", "]}");
  }
  return items.Reply();
}

net::Response PolmService::patchStatuses(const net::Request& request) {
  auto body = ParseJson(request.body);
  // On a body without items, this operator[] inserts a null, which is not an array, so the request
  // ends in the same 400.
  if (!body || !body->is_object() || !(*body)["items"].is_array()) {
    return ServiceError(400, "POLM", "BAD_REQUEST", "the body must be {\"items\": [...]}");
  }
  std::lock_guard lock(mu_);
  for (const auto& item : (*body)["items"]) statuses_.push_back(item);
  net::Response response;
  response.status = 204;
  return response;
}

// The pointer leads into the vector, so it is valid only under the lock and until an element is
// added or removed.
Json* PolmService::findApplication(const std::string& contextID, const std::string& policyID) {
  auto it = application_index_.find(ApplicationKey(contextID, policyID));
  return it == application_index_.end() ? nullptr : &applications_[it->second];
}

Json* PolmService::findPolicy(const std::string& policyID) {
  auto it = policy_index_.find(policyID);
  return it == policy_index_.end() ? nullptr : &policies_[it->second];
}

void PolmService::reindex() {
  application_index_.clear();
  policy_index_.clear();
  application_index_.reserve(applications_.size());
  policy_index_.reserve(policies_.size());
  // emplace leaves an existing key alone, which is what makes the first of two documents with one
  // identity win: with duplicates at 0 and 3, the index holds 0.
  for (size_t i = 0; i < applications_.size(); ++i) application_index_.emplace(ApplicationKey(applications_[i]), i);
  for (size_t i = 0; i < policies_.size(); ++i) policy_index_.emplace(Text(policies_[i], "id"), i);
}

void PolmService::PutApplication(Json document) {
  std::lock_guard lock(mu_);
  if (Json* app = findApplication(Nested(document, "context", "id"), Nested(document, "policy", "id"))) {
    *app = std::move(document);
  } else {
    // The key and the position are taken before the push: the document is moved from afterwards,
    // and the old size is the new element's index.
    application_index_.emplace(ApplicationKey(document), applications_.size());
    applications_.push_back(std::move(document));
  }
}

bool PolmService::RemoveApplication(const std::string& contextID, const std::string& policyID) {
  std::lock_guard lock(mu_);
  Json* app = findApplication(contextID, policyID);
  if (app == nullptr) return false;
  // The pointer's distance from the start of the vector is the position to erase. Later documents
  // move down by one, so their indexed positions would be wrong without the rebuild.
  applications_.erase(applications_.begin() + (app - applications_.data()));
  reindex();
  return true;
}

bool PolmService::EditApplication(const std::string& contextID, const std::string& policyID, const Json& keys) {
  std::lock_guard lock(mu_);
  Json* app = findApplication(contextID, policyID);
  if (app == nullptr || !keys.is_object()) return false;
  // Each value is replaced whole, not merged: setting policy to {"id":"p2"} also drops the old
  // policy type.
  for (auto it = keys.begin(); it != keys.end(); ++it) (*app)[it.key()] = it.value();
  if (keys.contains("context") || keys.contains("policy")) reindex();
  return true;
}

bool PolmService::SetApplicationEnabled(const std::string& contextID, const std::string& policyID, bool enabled) {
  // Takes no lock itself, because EditApplication does and std::mutex cannot be locked twice by
  // one thread.
  return EditApplication(contextID, policyID, Json{{"enabled", enabled}});
}

bool PolmService::BumpSequenceId(const std::string& contextID, const std::string& policyID) {
  std::lock_guard lock(mu_);
  Json* app = findApplication(contextID, policyID);
  if (app == nullptr) return false;
  // A sequenceId of 7 becomes 8. One that is missing or not an integer counts as 0 and becomes 1.
  int64_t current = app->contains("sequenceId") && (*app)["sequenceId"].is_number_integer()
                        ? (*app)["sequenceId"].get<int64_t>()
                        : 0;
  (*app)["sequenceId"] = current + 1;
  return true;
}

void PolmService::PutPolicy(Json document) {
  std::lock_guard lock(mu_);
  // A policy without a string id is looked up under "", so a second such policy replaces the
  // first.
  if (Json* policy = findPolicy(Text(document, "id"))) {
    *policy = std::move(document);
  } else {
    policy_index_.emplace(Text(document, "id"), policies_.size());
    policies_.push_back(std::move(document));
  }
}

bool PolmService::RemovePolicy(const std::string& policyID) {
  std::lock_guard lock(mu_);
  Json* policy = findPolicy(policyID);
  if (policy == nullptr) return false;
  policies_.erase(policies_.begin() + (policy - policies_.data()));
  reindex();
  return true;
}

bool PolmService::EditPolicy(const std::string& policyID, const Json& keys) {
  std::lock_guard lock(mu_);
  Json* policy = findPolicy(policyID);
  if (policy == nullptr || !keys.is_object()) return false;
  for (auto it = keys.begin(); it != keys.end(); ++it) (*policy)[it.key()] = it.value();
  // Only a new id can make the index stale, so other edits skip the rebuild.
  if (keys.contains("id")) reindex();
  return true;
}

// Returns a copy made under the lock, so later edits do not show in it.
std::vector<Json> PolmService::Applications() const {
  std::lock_guard lock(mu_);
  return applications_;
}

std::vector<Json> PolmService::AgentStatuses() const {
  std::lock_guard lock(mu_);
  return statuses_;
}

void PolmService::ClearAgentStatuses() {
  std::lock_guard lock(mu_);
  statuses_.clear();
}

}  // namespace plovet::sim
