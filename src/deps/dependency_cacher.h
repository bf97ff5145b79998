#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "gateways/request_context.h"
#include "model/policy.h"

namespace plovet::deps {

// DependencyCacher makes one kind of external dependency of a policy (stored credentials,
// scripts) available on this machine and removes it again. Calls for different dependencies run
// on different threads at the same time, so implementations keep no shared mutable state.
class DependencyCacher {
 public:
  virtual ~DependencyCacher() = default;
  virtual Error CacheDependency(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                const model::Policy& policy) = 0;
  virtual Error RemoveDependencyFromCache(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                          const model::Policy& policy) = 0;
  // The namespace this cacher serves.
  virtual std::string DependencyType() const = 0;
  // True when each policy gets a copy of its own: a removed policy's copy then goes whatever other
  // policies list; a shared copy stays while any stored policy lists it.
  virtual bool CopiesPerPolicy() const { return false; }
};

// The cachers by the namespace they serve.
using DependencyCachers = std::map<std::string, std::shared_ptr<DependencyCacher>>;

// A context that carries the header set of `ctx` (copied, so that concurrent callers never share
// one set) with X-Proxy-ForceRoute set to `route` ("external" or "local").
gateways::RequestContext WithForceRoute(const gateways::RequestContext& ctx, const std::string& route);

}  // namespace plovet::deps
