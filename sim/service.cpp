/*
 * Holds the registered fakes and picks one by path or by name. Lookups return shared pointers, so
 * a caller can use a fake after mu_ has been released.
 */
#include "sim/service.h"

namespace plovet::sim {

// "/api/wkr" covers "/api/wkr/x" but not "/api/wkrs". An empty prefix matches nothing.
bool PathHasPrefix(const std::string& path, const std::string& prefix) {
  if (prefix.empty() || !path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

void ServiceRegistry::Add(std::shared_ptr<Service> service) {
  std::lock_guard lock(mu_);
  services_.push_back(std::move(service));
}

std::shared_ptr<Service> ServiceRegistry::Find(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::shared_ptr<Service> best;
  size_t best_length = 0;
  for (const auto& service : services_) {
    for (const auto& prefix : service->Prefixes()) {
      // The strict comparison means that of two equally long matches the fake added first wins.
      if (PathHasPrefix(path, prefix) && prefix.size() > best_length) {
        best = service;
        best_length = prefix.size();
      }
    }
  }
  return best;
}

std::vector<std::shared_ptr<Service>> ServiceRegistry::All() const {
  std::lock_guard lock(mu_);
  return services_;
}

std::shared_ptr<Service> ServiceRegistry::Named(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& service : services_) {
    if (service->Name() == name) return service;
  }
  return nullptr;
}

}  // namespace plovet::sim
