#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/message.h"
#include "sim/json.h"

namespace plovet::sim {

// Service is an in-process fake of one service behind the agent core. The stand-in hands it the
// requests whose path starts with one of its prefixes (after the bearer check) and its section
// of the scenario ("services": {"<name>": {...}}) whenever that changes. Implementations are
// called from many connection threads at once and guard their own state.
class Service {
 public:
  virtual ~Service() = default;
  // The key of this service's scenario section.
  virtual std::string Name() const = 0;
  // Path prefixes served, e.g. "/api/wkr".
  virtual std::vector<std::string> Prefixes() const = 0;
  // Takes the service's scenario section (null when the scenario has none: back to defaults).
  virtual Error Configure(const Json& section) = 0;
  virtual net::Response Handle(const net::Request& request) = 0;
  // What the fake has seen and holds, for tests and GET /_sim/services/{name}; null when nothing.
  virtual Json State() const { return nullptr; }
};

// ServiceRegistry finds the fake that serves a path: the longest matching prefix, where a
// prefix matches the path itself or the path followed by '/'. Safe for concurrent use.
class ServiceRegistry {
 public:
  void Add(std::shared_ptr<Service> service);
  std::shared_ptr<Service> Find(const std::string& path) const;
  std::vector<std::shared_ptr<Service>> All() const;
  // The fake with this name, or nullptr.
  std::shared_ptr<Service> Named(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Service>> services_;
};

// True when `path` is `prefix` or lies below it.
bool PathHasPrefix(const std::string& path, const std::string& prefix);

}  // namespace plovet::sim
