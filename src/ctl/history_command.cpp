/*
 * Prints events from the history file that belongs to the configured database. HistoryCommand
 * checks all its flags first, turning them into a query, and only then loads the configuration,
 * derives the history path and reads. A usage error therefore gives status 2 even when the
 * configuration is unreadable, while a failed load or read goes through Failure.
 */
#include "ctl/history_command.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "app/flag_set.h"
#include "base/duration.h"
#include "base/rfc3339.h"
#include "config/config.h"
#include "ctl/history_view.h"
#include "history/history_file.h"

namespace plovet::ctl {

namespace {

constexpr int64_t kDefaultLimit = 100;

int64_t UnixMillis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// --since: a positive duration back from now, or a time.
Result<int64_t> SinceMillis(const std::string& text, SystemTime now) {
  // Tried first as a duration. Zero and negative ones fall through to the time parser, which
  // refuses them too, so "0s" ends in the error below.
  if (auto duration = ParseDuration(text); duration && *duration > Duration::zero()) {
    // With "2h" the bound is now minus 7,200,000 ms.
    return UnixMillis(now) - std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count();
  }
  if (auto time = ParseRFC3339(text)) return UnixMillis(time->ToSystem());
  return Fail(Error("--since must be a positive duration (such as 2h) or an RFC 3339 time, got \"" + text + "\""));
}

// The whole text must be one number: "10x" stops before the end, a value too large for 64 bits
// sets `ec`, and "-1" parses but is refused by its sign.
Result<int64_t> Limit(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0 || text.empty()) {
    return Fail(Error("--limit must be a count of events (0 for all), got \"" + text + "\""));
  }
  return value;
}

// The message quotes what the operator typed, so it passes through OneLine before it reaches the
// terminal.
int UsageError(const CtlContext& context, const Error& err) {
  context.err << "plovetctl history: " << OneLine(err.message()) << "\n" << kHistoryUsage;
  return 2;
}

}  // namespace

int HistoryCommand(const std::vector<std::string>& args, const CtlContext& context) {
  std::string configFlag;
  std::string since;
  std::string policy;
  // Kept as text so that the default and a given value take the same way through Limit, and the
  // error can quote the input as typed.
  std::string limit = std::to_string(kDefaultLimit);
  bool json = false;
  app::FlagSet flags("history", context.err);
  flags.String("config", &configFlag, ConfigFlagHelp(context));
  flags.String("since", &since, "only the events since this long ago (such as 2h) or this RFC 3339 time");
  flags.String("policy", &policy, "only the events of this policy id");
  flags.String("limit", &limit, "at most this many events, the newest (0 for all)");
  flags.Bool("json", &json, "print one JSON document");
  flags.SetUsage([&flags](std::ostream& out) {
    out << kHistoryUsage;
    flags.PrintDefaults();
  });
  switch (flags.Parse(args)) {
    case app::FlagSet::Outcome::Parsed: break;
    case app::FlagSet::Outcome::HelpRequested: return 0;
    case app::FlagSet::Outcome::Failed: return 2;
  }
  if (!flags.Args().empty()) return UsageError(context, Error("unexpected argument \"" + flags.Args().front() + "\""));

  history::EventQuery query;
  query.policyId = policy;
  auto count = Limit(limit);
  if (!count) return UsageError(context, count.error());
  query.limit = *count;
  // Without --since the query keeps its own default for the lower bound.
  if (!since.empty()) {
    // A clock in the context takes precedence over the system clock, which lets a caller fix
    // "now".
    const SystemTime now = context.wallNow ? context.wallNow() : std::chrono::system_clock::now();
    auto from = SinceMillis(since, now);
    if (!from) return UsageError(context, from.error());
    query.sinceMs = *from;
  }

  auto path = CtlConfigPath(configFlag, context);
  if (!path) return Failure(context.err, path.error().message());
  auto config = config::Load(*path, context.env);
  if (!config) return Failure(context.err, "reading configuration " + *path + ": " + config.error().message());

  const std::string file = history::HistoryPathBeside(config->DatabaseFile);
  // Opened read-only, so a missing history is not created here; the failure to open it is reported
  // by Read.
  history::HistoryFile history(file, storage::sql::OpenMode::ReadOnly, context.busyTimeout);
  auto events = history.Read(query);
  if (!events) return Failure(context.err, "reading history " + file + ": " + events.error().message());
  context.out << (json ? RenderHistoryJson(file, *events) : RenderHistoryTable(*events));
  return 0;
}

}  // namespace plovet::ctl
