/*
 * Turns a configuration file into findings, then prints them with a summary line and an exit
 * status. CheckConfiguration inspects the file once, runs the start checks on the parsed result
 * and appends the warnings; CheckCommand parses the flags, finds the path, and counts and prints
 * what comes back. A finding's text may still hold control characters, so each one passes through
 * OneLine as it is printed.
 */
#include "ctl/check_command.h"

#include "app/flag_set.h"
#include "base/bounded_text.h"
#include "base/quote.h"
#include "config/inspect.h"
#include "log/new_logger.h"
#include "sched/callback_path.h"
#include "server/peer_gate.h"

namespace plovet::ctl {

namespace {

Finding ErrorOf(const Error& err) { return {Finding::Kind::Error, 0, err.message()}; }

Finding WarningOf(const config::IgnoredKey& ignored) {
  // A key may be as long as the file.
  const std::string key = Quote(BoundedText(ignored.key));
  std::string text;
  // A first line above 0 marks a repeated key, and `ignored.line` is then the repetition.
  // Otherwise the key is unknown, with a suggestion only when a near one was found.
  if (ignored.firstLine > 0) {
    text = "key " + key + " repeated: the service reads the one at line " +
           std::to_string(ignored.firstLine);
  } else {
    text = "unknown key " + key;
    if (!ignored.nearest.empty()) text += " (did you mean " + Quote(ignored.nearest) + "?)";
    text += ": the service ignores it";
  }
  return {Finding::Kind::Warning, ignored.line, std::move(text)};
}

// Only a count of exactly 1 drops the "s": "0 errors", "1 error", "2 errors".
std::string Counted(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::vector<Finding> CheckConfiguration(const std::string& path, const EnvLookup& env) {
  const config::Inspection inspection = config::Inspect(path, env);
  std::vector<Finding> findings;
  for (const Error& err : inspection.errors) findings.push_back(ErrorOf(err));
  if (inspection.parsed) {
    const config::Config& config = inspection.config;
    // A key whose value could not be read already has its error from the inspection; checking it
    // again would report the same mistake twice.
    auto faulty = [&inspection](std::string_view key) { return inspection.Faulty(key); };
    // In the order of the start: the logger, the service's own checks, then the server's parts.
    if (!faulty("log")) {
      for (const Error& err : log::LogConfigFaults(config.Log)) findings.push_back(ErrorOf(err));
    }
    for (const Error& err : config::RunFaults(config, faulty)) findings.push_back(ErrorOf(err));
    if (auto callback = sched::CallbackPath(config.ConfigPath, "configuration"); !callback) {
      findings.push_back(ErrorOf(callback.error()));
    }
    if (!faulty("localApiUsers")) {
      // One call per user gives each bad name its own error; a call with the whole list could
      // return only one.
      for (const std::string& user : config.LocalApiUsers) {
        if (auto permitted = server::PermittedPeers::FromConfigured({user}, false); !permitted) {
          findings.push_back(ErrorOf(permitted.error()));
        }
      }
    }
  }
  for (const config::IgnoredKey& ignored : inspection.ignoredKeys) findings.push_back(WarningOf(ignored));
  return findings;
}

int CheckCommand(const std::vector<std::string>& args, const CtlContext& context) {
  std::string configFlag;
  app::FlagSet flags("check", context.err);
  flags.String("config", &configFlag, ConfigFlagHelp(context));
  flags.SetUsage([&flags](std::ostream& out) {
    out << kCheckUsage;
    flags.PrintDefaults();
  });
  switch (flags.Parse(args)) {
    case app::FlagSet::Outcome::Parsed: break;
    case app::FlagSet::Outcome::HelpRequested: return 0;
    case app::FlagSet::Outcome::Failed: return 2;
  }
  auto path = CtlConfigPath(configFlag, context);
  if (!path) return Failure(context.err, path.error().message());

  // The path and the file's keys and values are the operator's to read, not the terminal's to obey.
  const std::string shown = OneLine(*path);
  size_t errors = 0;
  size_t warnings = 0;
  for (const Finding& finding : CheckConfiguration(*path, context.env)) {
    const bool error = finding.kind == Finding::Kind::Error;
    // The conditional yields the counter itself, not a copy, so the increment lands in the chosen
    // one.
    ++(error ? errors : warnings);
    context.out << shown;
    if (finding.line > 0) context.out << ":" << finding.line;
    context.out << (error ? ": error: " : ": warning: ") << OneLine(finding.text) << "\n";
  }
  const std::string counts = Counted(errors, "error") + ", " + Counted(warnings, "warning");
  // Warnings never change the exit status; a single error does.
  if (errors > 0) {
    context.out << shown << ": invalid (" << counts << "): plovet run would stop at start\n";
    return 1;
  }
  context.out << shown << ": valid (" << counts << ")\n";
  return 0;
}

}  // namespace plovet::ctl
