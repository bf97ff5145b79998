#include "ctl/sync_command.h"

#include <cstdio>
#include <thread>

#include "app/commands.h"
#include "app/flag_set.h"
#include "base/duration.h"
#include "config/config.h"
#include "ctl/changes.h"
#include "ctl/database_reader.h"
#include "ctl/service_client.h"

namespace plovet::ctl {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollPeriod = 250ms;

// The steps a wait follows, in order.
constexpr const char* kWaitedSteps[] = {"pull", "push", "report"};

// Follows the service's last steps until a pull, then a push, then a report have each started after
// the previous one ended, the first after `requestedAt` (the sequence seen before the request).
class StepChain {
 public:
  explicit StepChain(std::uint64_t requestedAt) : after_(requestedAt) {}

  // Advances on what the service tells now; true once the report has ended.
  bool Advance(const LastSteps& steps) {
    while (next_ < std::size(kWaitedSteps)) {
      const LastStep& step = steps.Of(kWaitedSteps[next_]);
      if (step.lastStartSequence <= after_) return false;
      after_ = step.lastEndSequence;
      ++next_;
    }
    return true;
  }
  const char* Waiting() const { return next_ < std::size(kWaitedSteps) ? kWaitedSteps[next_] : "nothing"; }

 private:
  std::uint64_t after_;
  std::size_t next_ = 0;
};

std::string ErrorText(const ApplicationRow& row) {
  if (!row.deploymentError) return "";
  if (row.deploymentError->message.empty()) return row.deploymentError->code;
  return row.deploymentError->code + ": " + row.deploymentError->message;
}

// One line per change: what happened, policy type, policy id, context, and the error of a failure.
void PrintChanges(std::ostream& out, const char* what, const std::vector<ApplicationRow>& rows) {
  for (const ApplicationRow& row : rows) {
    out << what << "  " << row.policyType << "  " << row.policyId << "  " << row.contextId << "  " << row.status;
    if (const std::string error = ErrorText(row); !error.empty()) out << "  " << error;
    out << "\n";
  }
}

std::string Seconds(std::chrono::steady_clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

int SyncCommand(const std::vector<std::string>& args, const CtlContext& context) {
  std::string configFlag;
  bool wait = false;
  std::string timeoutFlag = "10m";
  app::FlagSet flags("sync", context.err);
  flags.String("config", &configFlag, ConfigFlagHelp(context));
  flags.Bool("wait", &wait, "wait until a pull, a push and a report ran, print what changed");
  flags.String("timeout", &timeoutFlag, "longest wait, a duration such as 90s or 10m");
  flags.SetUsage([&flags](std::ostream& out) {
    out << kSyncUsage;
    flags.PrintDefaults();
  });
  switch (flags.Parse(args)) {
    case app::FlagSet::Outcome::Parsed: break;
    case app::FlagSet::Outcome::HelpRequested: return kSyncNoChanges;
    // Not 2, which says that changes were applied.
    case app::FlagSet::Outcome::Failed: return kSyncNotDone;
  }
  auto timeout = ParseDuration(timeoutFlag);
  if (!timeout || *timeout <= Duration(0)) {
    return Failure(context.err, "invalid --timeout " + timeoutFlag + ": a positive duration such as 90s or 10m");
  }

  auto path = CtlConfigPath(configFlag, context);
  if (!path) return Failure(context.err, path.error().message());
  auto config = config::Load(*path, context.env);
  if (!config) return Failure(context.err, "reading configuration " + *path + ": " + config.error().message());

  if (!wait) {
    if (Error err = RequestSync(*config, *context.http)) return Failure(context.err, err.message());
    context.out << "pull requested\n";
    return kSyncNoChanges;
  }

  auto now = context.now ? context.now : [] { return std::chrono::steady_clock::now(); };
  auto sleep = context.sleep ? context.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto started = now();
  const auto deadline = started + *timeout;

  auto before = ReadApplications(config->DatabaseFile, context.busyTimeout);
  if (!before) {
    return Failure(context.err, "reading database " + config->DatabaseFile + ": " + before.error().message());
  }
  auto initial = FetchLastSteps(*config, *context.http);
  if (!initial) return Failure(context.err, initial.error().message());
  if (Error err = RequestSync(*config, *context.http)) return Failure(context.err, err.message());

  StepChain chain(initial->sequence);
  LastSteps latest = *initial;
  // What the counts of failures start from: the first reading, or nothing after a restart.
  LastSteps baseline = *initial;
  std::string lastProblem;
  for (;;) {
    if (auto steps = FetchLastSteps(*config, *context.http); steps) {
      if (steps->sequence < latest.sequence) {
        // The service started again: its numbers start again, and its first pull is after the request.
        chain = StepChain(0);
        baseline = LastSteps{};
      }
      latest = std::move(*steps);
      lastProblem.clear();
      if (chain.Advance(latest)) break;
    } else {
      lastProblem = steps.error().message();
    }
    if (now() >= deadline) {
      std::string reason = "timed out after " + timeoutFlag + " waiting for the " + chain.Waiting();
      if (!lastProblem.empty()) reason += " (" + lastProblem + ")";
      return Failure(context.err, reason);
    }
    sleep(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kPollPeriod, deadline - now())));
  }

  auto after = ReadApplications(config->DatabaseFile, context.busyTimeout);
  if (!after) {
    return Failure(context.err, "reading database " + config->DatabaseFile + ": " + after.error().message());
  }
  const Changes changes = CompareApplications(*before, *after);
  PrintChanges(context.out, "added  ", changes.added);
  PrintChanges(context.out, "updated", changes.updated);
  PrintChanges(context.out, "revoked", changes.revoked);
  PrintChanges(context.out, "failed ", changes.failed);

  int failedSteps = 0;
  for (const char* name : kWaitedSteps) {
    const std::uint64_t failures = latest.Of(name).failures - baseline.Of(name).failures;
    if (failures == 0) continue;
    ++failedSteps;
    context.out << "step failed  " << name << "  " << failures << (failures == 1 ? " time" : " times");
    if (const auto& error = latest.Of(name).lastError) context.out << "  " << *error;
    context.out << "\n";
  }

  context.out << changes.added.size() << " added, " << changes.updated.size() << " updated, " << changes.revoked.size()
              << " revoked, " << changes.failed.size() << " failed, " << failedSteps
              << " failed steps; pull, push and report ran in " << Seconds(now() - started) << "\n";
  int status = kSyncNoChanges;
  if (changes.Applied()) status |= kSyncChanges;
  if (!changes.failed.empty() || failedSteps > 0) status |= kSyncFailures;
  return status;
}

}  // namespace plovet::ctl
