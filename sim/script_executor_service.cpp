/*
 * Keeps a set of script guids that a sync request adds to and a delete request removes from.
 * Handle compares the request path with two fixed paths, and on those it answers 405 for a wrong
 * method. Configure replaces both the repository and the set of unknown guids that a sync refuses;
 * mu_ guards the two.
 */
#include "sim/script_executor_service.h"

#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr char kDomain[] = "SKRIVO_EXECUTOR";

}  // namespace

Error ScriptExecutorService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.script_executor must be an object");
  // Both lists are read before either is stored, so an error in the second leaves the old sets
  // untouched. Success drops the guids synced at run time.
  auto repository = TextSet(section, "services.script_executor", "repository");
  if (!repository) return repository.error();
  auto unknown = TextSet(section, "services.script_executor", "unknown");
  if (!unknown) return unknown.error();
  std::lock_guard lock(mu_);
  repository_ = std::move(*repository);
  unknown_ = std::move(*unknown);
  return {};
}

std::set<std::string> ScriptExecutorService::Repository() const {
  std::lock_guard lock(mu_);
  return repository_;
}

// Repository takes the lock; taking it here as well would lock a non-recursive mutex twice.
Json ScriptExecutorService::State() const { return Json{{"repository", Repository()}}; }

net::Response ScriptExecutorService::Handle(const net::Request& request) {
  if (request.path == "/api/skrivo-executor/v1/scripts:sync") {
    if (request.method != "POST") return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
    auto body = ParseJson(request.body);
    if (!body || !body->is_object()) return ServiceError(400, kDomain, "BAD_REQUEST", "the body must be a JSON object");
    std::vector<std::string> guids;
    // Missing or null items count as an empty list, which answers 200 and changes nothing.
    const Json items = body->contains("items") ? (*body)["items"] : Json();
    if (!items.is_null() && !items.is_array()) return ServiceError(400, kDomain, "BAD_REQUEST", "items must be a list");
    for (const auto& item : items.is_array() ? items : Json::array()) {
      if (!item.is_object() || !item.contains("guid") || !item["guid"].is_string()) {
        return ServiceError(400, kDomain, "BAD_REQUEST", "every item needs a guid");
      }
      guids.push_back(item["guid"].get<std::string>());
    }
    std::lock_guard lock(mu_);
    // All guids are checked before the first is inserted: with B unknown, a sync of A and B
    // answers 404 and A is not added either.
    for (const auto& guid : guids) {
      if (unknown_.contains(guid)) return ServiceError(404, kDomain, "SCRIPT_NOT_FOUND", "no script " + guid);
    }
    repository_.insert(guids.begin(), guids.end());
    return JsonReply(200, Json::object());
  }
  if (request.path == "/api/skrivo-executor/v1/repositories/personal/scripts") {
    if (request.method != "DELETE") return ServiceError(405, kDomain, "METHOD_NOT_ALLOWED", "method not allowed");
    auto guid = request.query.find("guid");
    // Covers a query without the parameter, one with no values and one whose first value is empty.
    if (guid == request.query.end() || guid->second.empty() || guid->second.front().empty()) {
      return ServiceError(400, kDomain, "BAD_REQUEST", "guid is required");
    }
    std::lock_guard lock(mu_);
    // Erasing an absent guid does nothing, so repeating a delete gives the same answer.
    repository_.erase(guid->second.front());
    return NoContent();
  }
  return ServiceError(404, kDomain, "NOT_FOUND", "no such resource path");
}

}  // namespace plovet::sim
