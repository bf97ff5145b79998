#pragma once

#include <map>
#include <set>
#include <mutex>
#include <string>

#include "sim/routes.h"
#include "sim/service.h"

namespace plovet::sim {

// ResourceManagerService fakes the resource manager under /api/resource_manager: PUT
// /api/resource_manager/v1/epm/resources/{id}/attributes with a JSON list of {"key", "value"}
// sets those attributes of the resource (later keys replace earlier ones) and answers 204; a body
// of another shape answers 400. Resources listed as unknown answer 404 NOT_FOUND.
// Scenario section: {"attributes": {"<resource id>": {"<key>": value, ...}}, "unknown": [id, ...]}.
class ResourceManagerService final : public Service {
 public:
  ResourceManagerService();
  std::string Name() const override { return "resource_manager"; }
  std::vector<std::string> Prefixes() const override { return {"/api/resource_manager"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

  // The attributes of one resource as an object (empty when it has none).
  Json Attributes(const std::string& resourceID) const;
  // The number of attribute updates accepted.
  int Updates() const;
  // {"attributes": {...}, "updates": n}.
  Json State() const override;

 private:
  Routes routes_;
  mutable std::mutex mu_;
  Json attributes_ = Json::object();
  std::set<std::string> unknown_;
  int updates_ = 0;
};

}  // namespace plovet::sim
