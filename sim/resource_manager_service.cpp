/*
 * Keeps attributes per resource and changes them through a single PUT route set up in the
 * constructor. Configure replaces the whole state from a scenario section, and the accessors
 * return copies. The state is read and written under one mutex, so requests may run beside them.
 */
#include "sim/resource_manager_service.h"

#include "sim/replies.h"

namespace plovet::sim {

namespace {
constexpr char kDomain[] = "RESOURCE_MANAGER";

// Checks the whole list before anything is stored, so a bad pair cannot leave a resource half
// updated. An empty list passes, and a value may be of any JSON type, null included.
bool IsAttributeList(const Json& body) {
  if (!body.is_array()) return false;
  for (const auto& pair : body) {
    if (!pair.is_object() || !pair.contains("key") || !pair["key"].is_string() || !pair.contains("value")) {
      return false;
    }
  }
  return true;
}
}  // namespace

ResourceManagerService::ResourceManagerService() {
  routes_.Add("PUT", "/api/resource_manager/v1/epm/resources/{id}/attributes",
              [this](const net::Request& request, const PathParams& params) {
                auto body = ParseJson(request.body);
                if (!body || !IsAttributeList(*body)) {
                  return ServiceError(400, kDomain, "BAD_REQUEST", "the body must be a list of {key, value}");
                }
                const std::string& id = params.at("id");
                std::lock_guard lock(mu_);
                if (unknown_.contains(id)) return ServiceError(404, kDomain, "NOT_FOUND", "no such resource");
                Json& attributes = attributes_[id];
                // A new id starts as null, and a scenario may have given a resource something
                // other than an object. Both become an empty object, so that the keyed writes
                // below work.
                if (!attributes.is_object()) attributes = Json::object();
                for (const auto& pair : *body) attributes[pair["key"].get<std::string>()] = pair["value"];
                // Counts requests, not pairs: a list of three pairs adds 1, and so does an empty
                // list.
                ++updates_;
                return NoContent();
              });
}

Error ResourceManagerService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.resource_manager must be an object");
  Json attributes = Json::object();
  if (section.is_object() && section.contains("attributes")) {
    attributes = section["attributes"];
    if (!attributes.is_object()) return Error("scenario: services.resource_manager.attributes must be an object");
  }
  auto unknown = TextSet(section, "services.resource_manager", "unknown");
  if (!unknown) return unknown.error();
  // Every check is done by now, so a refused section leaves the earlier state as it was. An
  // accepted one drops attributes set by requests and restarts the count.
  std::lock_guard lock(mu_);
  attributes_ = std::move(attributes);
  unknown_ = std::move(*unknown);
  updates_ = 0;
  return {};
}

net::Response ResourceManagerService::Handle(const net::Request& request) { return routes_.Dispatch(request, kDomain); }

Json ResourceManagerService::Attributes(const std::string& resourceID) const {
  std::lock_guard lock(mu_);
  // The contains test is needed because operator[] on a const Json must not be given a missing
  // key.
  return attributes_.contains(resourceID) ? attributes_[resourceID] : Json::object();
}

int ResourceManagerService::Updates() const {
  std::lock_guard lock(mu_);
  return updates_;
}

Json ResourceManagerService::State() const {
  std::lock_guard lock(mu_);
  return Json{{"attributes", attributes_}, {"updates", updates_}};
}

}  // namespace plovet::sim
