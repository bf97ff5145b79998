/*
 * Turns the argument list into one command call and an exit status. The flag sets are built before
 * the command word is looked at, because the reply to an unknown word prints usages from them. The
 * second argument then picks the set that parses the remaining ones, and the command body runs
 * only after a clean parse. Parsed values land in local strings that the flag sets point to.
 */
#include "app/app.h"

#include "app/commands.h"
#include "app/flag_set.h"

namespace plovet::app {

namespace {

constexpr char kConfigHelp[] = "configuration file";

// Exit statuses of a flag parse that did not end in a command run.
constexpr int kHelpStatus = 0;
constexpr int kFlagErrorStatus = 2;

// Expects an outcome other than Parsed: `run -h` ends with 0, `run -bogus` with 2.
int StatusAfterParse(FlagSet::Outcome outcome) {
  return outcome == FlagSet::Outcome::HelpRequested ? kHelpStatus : kFlagErrorStatus;
}

}  // namespace

int RunMain(const std::vector<std::string>& args, const AppContext& context) {
  std::ostream& err = context.err;

  std::string run_config;
  FlagSet run("run", err);
  run.String("config", &run_config, kConfigHelp);

  std::string on_time_sched_id;
  std::string on_time_config;
  FlagSet on_time("onTime", err);
  on_time.String("schedID", &on_time_sched_id, "schedule ID being executed");
  on_time.String("config", &on_time_config, kConfigHelp);

  // The process-wide flag set behind these usages holds no flags, so nothing follows their two lines.
  FlagSet version("version", err);
  version.SetUsage([](std::ostream& os) { os << "Usage of version:\n  no flags for 'version' command\n"; });

  std::string migrate_config;
  FlagSet migrate("migrate", err);
  migrate.String("config", &migrate_config, kConfigHelp);
  migrate.SetUsage([](std::ostream& os) { os << "Usage of migrate:\n  expected 'up' or 'down' subcommand\n"; });

  auto unknown_command = [&] {
    err << "Expected 'run', 'onTime', 'migrate' or 'version' subcommand\n";
    run.Usage();
    on_time.Usage();
    version.Usage();
    return 1;
  };
  // Guards args[1] and begin() + 2 below; with exactly two arguments `rest` is simply empty.
  if (args.size() < 2) return unknown_command();

  const std::string& command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "run") {
    if (auto outcome = run.Parse(rest); outcome != FlagSet::Outcome::Parsed) return StatusAfterParse(outcome);
    return RunCommand(run_config, args[0], context);
  }
  if (command == "onTime") {
    if (auto outcome = on_time.Parse(rest); outcome != FlagSet::Outcome::Parsed) return StatusAfterParse(outcome);
    return OnTimeCommand(on_time_sched_id, on_time_config, context);
  }
  // Args() holds what flag parsing left over, so `migrate -config a up` passes {"up"} on.
  if (command == "migrate") {
    if (auto outcome = migrate.Parse(rest); outcome != FlagSet::Outcome::Parsed) return StatusAfterParse(outcome);
    return MigrateCommand(migrate_config, migrate.Args(), context);
  }
  // Positional arguments are ignored: in `version extra -x` parsing stops at "extra", so -x is not
  // rejected.
  if (command == "version") {
    if (auto outcome = version.Parse(rest); outcome != FlagSet::Outcome::Parsed) return StatusAfterParse(outcome);
    return VersionCommand(context);
  }
  return unknown_command();
}

}  // namespace plovet::app
