/*
 * Gives every loop step that can fail one shared way of failing: each ignores its arguments,
 * changes nothing and returns an error made from a phrase that names the work, so calling a step
 * again gives the same result.
 */
#include "server/pending_parts.h"

namespace plovet::server {

namespace {

// `what` begins the sentence: "status reporting" gives "status reporting is not available in this
// build".
Error NotInThisBuild(const std::string& what) { return Error(what + " is not available in this build"); }

}  // namespace

Error PendingLoopSteps::SyncPolicyStateWithPOLM() { return NotInThisBuild("pulling the policy state"); }
Error PendingLoopSteps::DeployPolicyStateToUnits() { return NotInThisBuild("deploying to units"); }
Error PendingLoopSteps::Report() { return NotInThisBuild("status reporting"); }
Error PendingLoopSteps::ReportApp(const std::string&) { return NotInThisBuild("status reporting"); }
Error PendingLoopSteps::Run(const manager::runNowParams&) { return NotInThisBuild("running policies on demand"); }
Error PendingLoopSteps::FeatureSetUpdated(const std::vector<std::string>&, const std::vector<std::string>&) {
  return NotInThisBuild("feature management");
}
Error PendingLoopSteps::MarkAllApplicationsForRevoke() { return NotInThisBuild("revoking applications"); }

}  // namespace plovet::server
