/*
 * Asks the running service for its plan over HTTP and prints it as text or JSON, with an exit
 * status that tells whether changes are pending. PlanCommand drives it: flags, then the
 * configuration, then FetchPlan, then one of the two renderings. Each of these steps needs the one
 * before, and a failure ends the command with a message on the error stream. The plan is written
 * only after it has been read whole, so a failed run leaves no partial plan on the output.
 */
#include "ctl/plan_command.h"

#include <nlohmann/json.hpp>

#include "app/flag_set.h"
#include "ctl/render.h"
#include "ctl/service_client.h"
#include "plan/plan_json.h"

namespace plovet::ctl {

namespace {

// The text of an error answer's body ({"error": text}), empty when it has none.
std::string ErrorOf(const std::string& body) {
  // With exceptions turned off, a body that is not JSON becomes a discarded value. That is no
  // object, so it ends as an empty text like a body without the key.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("error") || !doc["error"].is_string()) return "";
  return doc["error"].get<std::string>();
}

// The separator depends on what is already written, not on the position, so empty texts at the
// start leave no separator behind.
std::string Join(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// Writes one part per entry of `differs`, in the order of that list: an id and a sequence change
// give "id app-a -> app-a2, sequence 4 -> 5". A previous value that the plan lacks shows as "?".
std::string UpdateDetail(const plan::PlannedChange& line) {
  std::vector<std::string> parts;
  for (const std::string& what : line.differs) {
    if (what == plan::kDiffersID) {
      parts.push_back("id " + line.previousId.value_or("?") + " -> " + line.id);
    } else if (what == plan::kDiffersSequence) {
      parts.push_back("sequence " + (line.previousSequence ? std::to_string(*line.previousSequence) : "?") + " -> " +
                      std::to_string(line.sequence));
    } else if (what == plan::kDiffersEnabled) {
      // Names the state after the change; the old one is its opposite.
      parts.push_back(line.enabled ? "enabled" : "disabled");
    } else if (what == plan::kDiffersDocument) {
      parts.push_back("document");
    } else if (what == plan::kDiffersFailed) {
      parts.push_back("retry of the failed deployment");
    } else {
      // A difference without a wording here is shown by its own word rather than dropped.
      parts.push_back(what);
    }
  }
  return Join(parts, ", ");
}

std::string RevokeDetail(const plan::PlannedChange& line) {
  std::string reason = line.reason.value_or("");
  if (reason == plan::kReasonDisabled) reason = "application disabled";
  if (reason == plan::kReasonPolicyDisabled) reason = "policy disabled";
  std::string out = reason.empty() ? "" : reason + ", ";
  // A plan that does not say whether the unit has the application is read as if it had.
  out += line.onUnit.value_or(true) ? "revoked on its unit" : "dropped (never deployed)";
  if (line.after) out += ", after " + *line.after;
  return out;
}

std::string AddDetail(const plan::PlannedChange& line) {
  std::string out = "sequence " + std::to_string(line.sequence);
  // Features are joined by blanks, because the comma already separates the parts of the detail.
  if (!line.features.empty()) out += ", features " + Join(line.features, " ");
  return out;
}

}  // namespace

Result<plan::Plan> FetchPlan(const config::Config& config, ipc::HttpClient& http) {
  const std::string url = RouteURL(config, "/applications/plan");
  // An empty URL is how RouteURL reports port 0; the check must come before the request, which
  // would have no target.
  if (url.empty()) {
    return Fail(Error("the configured port is 0: the service listens on a port the system chose at start"));
  }
  auto reply = http.Do(ipc::HttpRequest{"GET", url, {}, ""});
  if (!reply) return Fail(Error("asking " + url + ": " + reply.error().message()));
  // Read before the switch because both the 503 branch and the default one quote it; a 200 ignores
  // it.
  const std::string error = ErrorOf(reply->body);
  switch (reply->status) {
    case 200: {
      auto plan = plan::FromJson(reply->body);
      if (!plan) return Fail(Error(url + " answered no readable plan: " + plan.error().message()));
      return plan;
    }
    case 503:
      // The registration wait answers without a body; a plan held back or busy says why.
      if (error.empty()) return Fail(Error(url + " answered 503: the service waits for the agent's registration"));
      return Fail(Error(url + " answered 503: " + error));
    case 403: return Fail(Error(url + " answered 403: this user may not ask the service for a plan"));
    default:
      return Fail(Error(url + " answered " + std::to_string(reply->status) + (error.empty() ? "" : ": " + error)));
  }
}

std::string RenderPlanText(const plan::Plan& plan) {
  std::string out;
  for (const plan::PlannedChange& line : plan.applications) {
    std::string detail;
    std::string change = line.change;
    if (line.change == plan::kAdd) {
      detail = AddDetail(line);
      // Padded to the six letters of "update" and "revoke" so that the next column starts at the
      // same place.
      change = "add   ";
    } else if (line.change == plan::kUpdate) {
      detail = UpdateDetail(line);
    } else if (line.change == plan::kRevoke) {
      detail = RevokeDetail(line);
    }
    std::string text = change + "  " + line.policyType + "  " + line.policyId + "  " + line.contextId;
    if (!detail.empty()) text += "  " + detail;
    // Printable must see the line before its line feed is added, since it turns a line feed within
    // the text into a blank.
    out += Printable(std::move(text)) + "\n";
  }
  out += Printable("features: " + (plan.features.empty() ? std::string("none") : Join(plan.features, ", "))) + "\n";
  out += std::to_string(plan.summary.add) + " to add, " + std::to_string(plan.summary.update) + " to update, " +
         std::to_string(plan.summary.revoke) + " to revoke, " + std::to_string(plan.summary.unchanged) +
         " unchanged\n";
  return out;
}

int PlanCommand(const std::vector<std::string>& args, const CtlContext& context) {
  std::string configFlag;
  bool json = false;
  app::FlagSet flags("plan", context.err);
  flags.String("config", &configFlag, ConfigFlagHelp(context));
  flags.Bool("json", &json, "print one JSON document");
  flags.SetUsage([&flags](std::ostream& out) {
    out << kPlanUsage;
    flags.PrintDefaults();
  });
  switch (flags.Parse(args)) {
    case app::FlagSet::Outcome::Parsed: break;
    case app::FlagSet::Outcome::HelpRequested: return kPlanNoChanges;
    // Not 2, which says that changes are pending.
    case app::FlagSet::Outcome::Failed: return kPlanNotDone;
  }

  auto path = CtlConfigPath(configFlag, context);
  if (!path) return Failure(context.err, path.error().message());
  auto config = config::Load(*path, context.env);
  if (!config) return Failure(context.err, "reading configuration " + *path + ": " + config.error().message());

  // Making a plan can outlast the short limit of the ordinary client, so the patient one is
  // preferred. Without it the ordinary client must be set, as it is dereferenced unchecked.
  ipc::HttpClient& http = context.planHttp != nullptr ? *context.planHttp : *context.http;
  auto plan = FetchPlan(*config, http);
  if (!plan) return Failure(context.err, plan.error().message());
  // The JSON is written anew from the parsed plan, not copied from the reply, so its key order
  // does not depend on the service.
  context.out << (json ? plan::ToJson(*plan, true) + "\n" : RenderPlanText(*plan));
  return plan->HasChanges() ? kPlanChanges : kPlanNoChanges;
}

}  // namespace plovet::ctl
