#pragma once

#include <memory>

#include "deps/dependency_cacher.h"
#include "gateways/scriptrepo/client.h"

namespace plovet::deps {

// ScriptsCacher has the script executor fetch a script into the local repository, and delete it.
class ScriptsCacher final : public DependencyCacher {
 public:
  explicit ScriptsCacher(std::shared_ptr<gateways::scriptrepo::ScriptRepository> scriptRepo)
      : ScriptRepo(std::move(scriptRepo)) {}

  Error CacheDependency(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                        const model::Policy& policy) override;
  Error RemoveDependencyFromCache(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                  const model::Policy& policy) override;
  std::string DependencyType() const override { return "script_repository"; }

  std::shared_ptr<gateways::scriptrepo::ScriptRepository> ScriptRepo;
};

}  // namespace plovet::deps
