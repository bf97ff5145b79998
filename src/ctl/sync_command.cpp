#include "ctl/sync_command.h"

#include <cstdio>
#include <thread>

#include "app/commands.h"
#include "app/flag_set.h"
#include "base/duration.h"
#include "config/config.h"
#include "ctl/changes.h"
#include "ctl/database_reader.h"
#include "ctl/push_state.h"
#include "ctl/service_client.h"
#include "ctl/sync_verdict.h"
#include "ctl/table.h"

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

// Why an application is not applied: the push's last failure, else its stored deployment error.
std::string Reason(const ApplicationRow& row, const PushState& push) {
  auto it = push.retries.find(row.id);
  if (it == push.retries.end()) return ErrorText(row);
  std::string text = it->second.action + " " + RefusalText(it->second.lastFailure);
  if (!it->second.nextAttempt) return text + " (gave up)";
  return text + " (next attempt " + NextAttemptText(it->second) + ")";
}

// One line per change: what happened, policy type, policy id, context, status and why it failed.
// Applications in `skip` are left out. The texts come from the policy manager and the units.
void PrintChanges(std::ostream& out, const char* what, const std::vector<ApplicationRow>& rows, const PushState& push,
                  const std::set<std::string>& skip = {}) {
  for (const ApplicationRow& row : rows) {
    if (skip.contains(row.id)) continue;
    out << what << "  " << Printable(row.policyType) << "  " << Printable(row.policyId) << "  "
        << Printable(row.contextId) << "  " << Printable(row.status);
    if (const std::string reason = Reason(row, push); !reason.empty()) out << "  " << Printable(reason);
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
  // What the push does during the wait is told by its counts, not by the rows' statuses.
  auto pushBefore = FetchPushState(*config, *context.http);
  if (!pushBefore) return Failure(context.err, pushBefore.error().message());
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
        // And so do its push's counts.
        pushBefore = PushState{};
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
  auto pushAfter = FetchPushState(*config, *context.http);
  if (!pushAfter) return Failure(context.err, pushAfter.error().message());
  const PushCountsView during = CountsDuring(*pushBefore, *pushAfter);
  const std::set<std::string> notApplied = NotApplied(*after, *pushAfter);

  // Rows gone because the push gave up on their revocation were not revoked.
  std::set<std::string> gaveUp;
  for (const auto& [id, retry] : pushAfter->retries) {
    if (!retry.nextAttempt) gaveUp.insert(id);
  }
  const Changes changes = CompareApplications(*before, *after);
  PrintChanges(context.out, "added  ", changes.added, *pushAfter, notApplied);
  PrintChanges(context.out, "updated", changes.updated, *pushAfter, notApplied);
  PrintChanges(context.out, "revoked", changes.revoked, *pushAfter, gaveUp);
  std::vector<ApplicationRow> failed;
  for (const ApplicationRow& row : changes.revoked) {
    if (gaveUp.contains(row.id)) failed.push_back(row);
  }
  for (const ApplicationRow& row : *after) {
    if (notApplied.contains(row.id)) failed.push_back(row);
  }
  PrintChanges(context.out, "failed ", failed, *pushAfter);

  // A start that the numbers of the steps did not show (the new one had already numbered more) is
  // told by the push's start time: its failures are all of the wait's.
  if (pushBefore->since != pushAfter->since) baseline = LastSteps{};
  int failedSteps = 0;
  for (const char* name : kWaitedSteps) {
    const std::uint64_t now = latest.Of(name).failures, then = baseline.Of(name).failures;
    const std::uint64_t failures = now >= then ? now - then : now;
    if (failures == 0) continue;
    ++failedSteps;
    context.out << "step failed  " << name << "  " << failures << (failures == 1 ? " time" : " times");
    if (const auto& error = latest.Of(name).lastError) context.out << "  " << Printable(*error);
    context.out << "\n";
  }

  context.out << during.deployed << " deployed, " << during.revoked << " revoked, " << during.dropped << " dropped, "
              << during.deployRefused + during.revokeRefused << " refused, " << during.deployFailed + during.revokeFailed
              << " failed; " << notApplied.size() << " not applied, " << failedSteps
              << " failed steps; pull, push and report ran in " << Seconds(now() - started) << "\n";
  return SyncExitStatus(during, static_cast<std::size_t>(failedSteps), notApplied.size());
}

}  // namespace plovet::ctl
