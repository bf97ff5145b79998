/*
 * Makes the steps this build does not carry fail with an error that names the work, so the loop
 * never takes a missing step for a success.
 */
#include "server/loop_work.h"

namespace plovet::server {

namespace {

Error NotInThisBuild(const std::string& what) { return Error(what + " is not available in this build"); }

}  // namespace

Error LoopWork::SyncPolicyStateWithPOLM() { return NotInThisBuild("pulling the policy state"); }
Error LoopWork::Run(const manager::runNowParams&) { return NotInThisBuild("running policies on demand"); }
Error LoopWork::FeatureSetUpdated(const std::vector<std::string>&, const std::vector<std::string>&) {
  return NotInThisBuild("feature management");
}

}  // namespace plovet::server
