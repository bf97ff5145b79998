#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "ctl/status_command.h"
#include "orvane/http_client.h"
#include "plan/plan.h"

namespace plovet::ctl {

inline constexpr const char* kPlanUsage = "Usage: plovetctl plan [-config FILE] [--json]\n";

// Exit statuses of `plovetctl plan`, as `terraform plan -detailed-exitcode`: 0 nothing would
// change, 2 changes are pending, 1 no plan (the service could not be asked or could not make one,
// or the flags are wrong).
inline constexpr int kPlanNoChanges = 0;
inline constexpr int kPlanNotDone = 1;
inline constexpr int kPlanChanges = 2;

// Asks the service's plan route (GET <baseUrl>/applications/plan); an answer other than a plan is
// an error that says why.
Result<plan::Plan> FetchPlan(const config::Config& config, ipc::HttpClient& http);

// The plan as text: one line per application (change, policy type, policy id, context, what
// differs or why), the features line and the summary line.
std::string RenderPlanText(const plan::Plan& plan);

// plovetctl plan: prints what the next pull would change. `args` are the arguments after the
// command word.
int PlanCommand(const std::vector<std::string>& args, const CtlContext& context);

}  // namespace plovet::ctl
