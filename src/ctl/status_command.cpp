/*
 * Picks the plovetctl subcommand and carries out "status" itself, handing the others the arguments
 * after their name. For a status it resolves the path, loads the configuration, asks the service
 * and then reads the database, collecting it all in one Status that is rendered at the end. A
 * service that does not answer is part of the result, whereas an unusable configuration or
 * database ends the command.
 */
#include "ctl/status_command.h"

#include "app/commands.h"
#include "app/flag_set.h"
#include "base/quote.h"
#include "config/config.h"
#include "ctl/check_command.h"
#include "ctl/database_reader.h"
#include "ctl/health_check.h"
#include "ctl/history_command.h"
#include "ctl/push_state.h"
#include "ctl/plan_command.h"
#include "ctl/render.h"
#include "ctl/service_client.h"
#include "ctl/sync_command.h"

namespace plovet::ctl {

namespace {

constexpr const char* kUsage = "Usage: plovetctl status [-config FILE] [--json]\n";

}  // namespace

// The flag wins over the environment, and a variable set to an empty text counts as unset.
// ConfigFlagHelp describes this order to the user, so the two must change together.
Result<std::string> CtlConfigPath(const std::string& configFlag, const CtlContext& context) {
  // In a shell without the service's environment the installed configuration is read.
  if (configFlag.empty() && context.env("AGENT_UNIT_CFG_DIR").empty()) return context.installedConfig;
  return app::ResolveConfigPath(configFlag, context.env);
}

std::string ConfigFlagHelp(const CtlContext& context) {
  return "configuration file (default $AGENT_UNIT_CFG_DIR/plovet.yaml, else " + context.installedConfig + ")";
}

namespace {

// Returns 0 for help and for a status shown, even if the service is down, 1 when the configuration
// or database cannot be read, and 2 for bad arguments.
int StatusCommand(const std::vector<std::string>& args, const CtlContext& context) {
  std::string configFlag;
  bool json = false;
  app::FlagSet flags("status", context.err);
  flags.String("config", &configFlag, ConfigFlagHelp(context));
  flags.Bool("json", &json, "print one JSON document");
  flags.SetUsage([&flags](std::ostream& out) {
    out << kUsage;
    flags.PrintDefaults();
  });
  switch (flags.Parse(args)) {
    case app::FlagSet::Outcome::Parsed: break;
    case app::FlagSet::Outcome::HelpRequested: return 0;
    case app::FlagSet::Outcome::Failed: return 2;
  }

  auto path = CtlConfigPath(configFlag, context);
  if (!path) return Failure(context.err, path.error().message());
  auto config = config::Load(*path, context.env);
  if (!config) return Failure(context.err, "reading configuration " + *path + ": " + config.error().message());

  Status status;
  status.configPath = *path;
  status.databasePath = config->DatabaseFile;
  status.service = CheckService(*config, *context.http);
  // Both requests are made only when the service is up; otherwise their details stay empty. Each
  // can fail without the other, so a 403 for the push state still leaves the last steps in the
  // output.
  if (status.service.state == ServiceState::Up) {
    auto steps = FetchLastSteps(*config, *context.http);
    if (steps) {
      status.lastSteps = std::move(*steps);
    } else {
      status.lastStepsDetail = steps.error().message();
    }
    auto push = FetchPushState(*config, *context.http);
    if (push) {
      status.push = std::move(*push);
    } else {
      status.pushDetail = push.error().message();
    }
  }
  // The applications come from the database file and not from the service, so they are shown when
  // it is down. Nothing has been written to the output yet, so a failure here leaves no partial
  // view.
  auto applications = ReadApplications(config->DatabaseFile, context.busyTimeout);
  if (!applications) {
    return Failure(context.err, "reading database " + config->DatabaseFile + ": " + applications.error().message());
  }
  status.applications = std::move(*applications);
  context.out << (json ? RenderJson(status) : RenderTable(status));
  return 0;
}

}  // namespace

// The text is split before the escaping so that line breaks can become "; ": "a\nb" gives "a; b".
// A text that ends in a line break keeps a trailing "; ", as the rest is then empty.
std::string OneLine(const std::string& text) {
  std::string line;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    line += EscapeControls(std::string_view(text).substr(start, end - start)) + "; ";
  }
  return line + EscapeControls(std::string_view(text).substr(start));
}

// Returns the exit code 1, so that a command can report and leave in one statement.
int Failure(std::ostream& err, const std::string& text) {
  err << "plovetctl: " << OneLine(text) << "\n";
  return 1;
}

// The first argument is the program's name, so the subcommand is at index 1 and its own arguments
// start at 2. The size is tested first because index 1 may not exist.
int CtlMain(const std::vector<std::string>& args, const CtlContext& context) {
  if (args.size() >= 2 && args[1] == "sync") {
    return SyncCommand(std::vector<std::string>(args.begin() + 2, args.end()), context);
  }
  if (args.size() >= 2 && args[1] == "plan") {
    return PlanCommand(std::vector<std::string>(args.begin() + 2, args.end()), context);
  }
  if (args.size() >= 2 && args[1] == "check") {
    return CheckCommand(std::vector<std::string>(args.begin() + 2, args.end()), context);
  }
  if (args.size() >= 2 && args[1] == "history") {
    return HistoryCommand(std::vector<std::string>(args.begin() + 2, args.end()), context);
  }
  if (args.size() < 2 || args[1] != "status") {
    context.err << "Expected 'status', 'sync', 'plan', 'check' or 'history' subcommand\n"
                << kUsage << kSyncUsage << kPlanUsage << kCheckUsage << kHistoryUsage;
    return 1;
  }
  return StatusCommand(std::vector<std::string>(args.begin() + 2, args.end()), context);
}

}  // namespace plovet::ctl
