/*
 * Passes the caching and removal of a script on to the repository client with the route "local",
 * ignoring the policy, so policies that list the same script share one copy.
 */
#include "deps/scripts_cacher.h"

namespace plovet::deps {

Error ScriptsCacher::CacheDependency(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                     const model::Policy&) {
  return ScriptRepo->SyncScripts(WithForceRoute(ctx, "local"), {dependency.Path});
}

Error ScriptsCacher::RemoveDependencyFromCache(const gateways::RequestContext& ctx, const model::Dependency& dependency,
                                               const model::Policy&) {
  return ScriptRepo->DeleteScriptByID(WithForceRoute(ctx, "local"), dependency.Path);
}

}  // namespace plovet::deps
