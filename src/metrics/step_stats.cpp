/*
 * Keeps one record per kind of step and a counter per deployment outcome, and renders them as
 * metrics text or as JSON. A step passes through StepStarted and then StepEnded, which turns the
 * stored start into a duration, updates the snapshot and calls the listener. One mutex guards the
 * records, the counters and the sequence, so each reader sees a state between two updates and not
 * the middle of one.
 */
#include "metrics/step_stats.h"

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace plovet::metrics {

namespace {

using manager::DeploymentOutcome;
using manager::OutcomeName;
using manager::Step;
using manager::StepName;

double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

double unixSeconds(SystemTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// An unset time becomes JSON null. The floor cuts towards the past, so a time 250.9 ms into a
// second is shown as .25 and not as a moment later than the one recorded.
nlohmann::ordered_json timeOrNull(const std::optional<SystemTime>& t) {
  if (!t) return nullptr;
  // Milliseconds are enough for a person and keep the texts short.
  return FormatRFC3339Nano(Time::FromSystem(std::chrono::floor<std::chrono::milliseconds>(*t)));
}

}  // namespace

StepStats::StepStats(std::shared_ptr<Clock> clock, MonotonicNow monotonic)
    : clock_(std::move(clock)), monotonic_(std::move(monotonic)) {}

void StepStats::StepStarted(Step step) {
  const auto now = monotonic_();
  std::lock_guard lock(mu_);
  Record& record = steps_[static_cast<std::size_t>(step)];
  record.startedAt = now;
  // Kept beside the snapshot and not in it until the step ends, so that while a second run is
  // going the snapshot still pairs the start and end numbers of the first.
  record.startSequence = ++sequence_;
  record.shown.running = true;
}

void StepStats::StepEnded(Step step, const Error& err) {
  // Durations come from the monotonic clock and timestamps from the wall clock, so setting the
  // system time during a step does not distort how long it took. Both are read before the lock,
  // which keeps a wait for the mutex here out of the measured time.
  const auto now = monotonic_();
  const SystemTime wall = clock_->Now();
  {
    std::lock_guard lock(mu_);
    Record& record = steps_[static_cast<std::size_t>(step)];
    StepSnapshot& shown = record.shown;
    // A step that ended without a recorded start took no measurable time.
    const Duration took = record.shown.running ? std::max(Duration(0), Duration(now - record.startedAt)) : Duration(0);
    ++shown.runs;
    shown.running = false;
    shown.lastRun = wall;
    shown.lastDuration = took;
    shown.lastStartSequence = record.startSequence;
    // Starts and ends draw from the same counter: a first run alone takes 1 and 2, and a step that
    // starts next takes 3.
    shown.lastEndSequence = ++sequence_;
    if (err) {
      ++shown.failures;
      shown.lastError = err.message();
    } else {
      shown.lastError.clear();
      // A failed run leaves lastSuccess as it was, so the two timestamps differ from the first
      // failure until the next success.
      shown.lastSuccess = wall;
    }
    // Failed runs are observed too, so the histogram's count matches the run counter, not the
    // number of successes.
    record.duration.Observe(secondsOf(took));
  }
  // Called with the mutex released: a listener that asks for a Snapshot or writes the page locks
  // mu_ again, and std::mutex is not recursive.
  if (listener_) listener_(step);
}

void StepStats::Deployment(DeploymentOutcome outcome) {
  std::lock_guard lock(mu_);
  ++deployments_[static_cast<std::size_t>(outcome)];
}

StepSnapshot StepStats::Snapshot(Step step) const {
  std::lock_guard lock(mu_);
  return steps_[static_cast<std::size_t>(step)].shown;
}

std::uint64_t StepStats::Sequence() const {
  std::lock_guard lock(mu_);
  return sequence_;
}

std::uint64_t StepStats::Deployments(DeploymentOutcome outcome) const {
  std::lock_guard lock(mu_);
  return deployments_[static_cast<std::size_t>(outcome)];
}

void StepStats::WriteText(TextWriter& out) const {
  // Held for the whole page, so that a step ending meanwhile cannot appear in the run counter and
  // be absent from the histogram below it.
  std::lock_guard lock(mu_);
  // Loops over the steps once per family, because the text format wants the samples of one family
  // together; a single loop over the steps would interleave the families.
  auto each = [&](auto&& write) {
    for (Step step : manager::kAllSteps) write(StepName(step), steps_[static_cast<std::size_t>(step)]);
  };
  out.Family("plovet_step_runs_total", "counter", "Runs of each step of the synchronisation loop that have ended.");
  each([&](const char* name, const Record& r) {
    out.Sample("plovet_step_runs_total", {{"step", name}}, r.shown.runs);
  });
  out.Family("plovet_step_failures_total", "counter", "Runs of each step that ended with an error.");
  each([&](const char* name, const Record& r) {
    out.Sample("plovet_step_failures_total", {{"step", name}}, r.shown.failures);
  });
  out.Family("plovet_step_duration_seconds", "histogram", "Time each step took.");
  each([&](const char* name, const Record& r) {
    r.duration.Write(out, "plovet_step_duration_seconds", {{"step", name}});
  });
  // Steps that never ran or never succeeded have no timestamp sample.
  out.Family("plovet_step_last_run_timestamp_seconds", "gauge", "When the last run of each step ended.");
  each([&](const char* name, const Record& r) {
    if (r.shown.lastRun) {
      out.Sample("plovet_step_last_run_timestamp_seconds", {{"step", name}}, unixSeconds(*r.shown.lastRun));
    }
  });
  out.Family("plovet_step_last_success_timestamp_seconds", "gauge", "When the last successful run of each step ended.");
  each([&](const char* name, const Record& r) {
    if (r.shown.lastSuccess) {
      out.Sample("plovet_step_last_success_timestamp_seconds", {{"step", name}}, unixSeconds(*r.shown.lastSuccess));
    }
  });
  out.Family("plovet_deployments_total", "counter", "Applications the push handled, by outcome.");
  // Outcomes that have not occurred are written as 0, so their series exist before the first
  // increment.
  for (DeploymentOutcome outcome : manager::kAllDeploymentOutcomes) {
    out.Sample("plovet_deployments_total", {{"outcome", OutcomeName(outcome)}},
               deployments_[static_cast<std::size_t>(outcome)]);
  }
}

std::string StepStats::Json() const {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json steps = nlohmann::ordered_json::object();
  for (Step step : manager::kAllSteps) {
    const StepSnapshot& s = steps_[static_cast<std::size_t>(step)].shown;
    nlohmann::ordered_json entry;
    entry["runs"] = s.runs;
    entry["failures"] = s.failures;
    entry["running"] = s.running;
    entry["lastRun"] = timeOrNull(s.lastRun);
    entry["lastSuccess"] = timeOrNull(s.lastSuccess);
    // The default duration of 0 would read as a very fast run, so null stands for a step that has
    // not ended yet.
    entry["lastDurationSeconds"] = s.lastRun ? nlohmann::ordered_json(secondsOf(s.lastDuration)) : nullptr;
    entry["lastError"] = s.lastRun && !s.lastError.empty() ? nlohmann::ordered_json(s.lastError) : nullptr;
    entry["lastStartSequence"] = s.lastStartSequence;
    entry["lastEndSequence"] = s.lastEndSequence;
    steps[StepName(step)] = std::move(entry);
  }
  nlohmann::ordered_json doc;
  doc["sequence"] = sequence_;
  doc["steps"] = std::move(steps);
  // Error messages can carry bytes that are not valid UTF-8. The default handler would throw on
  // them; this one puts the replacement character in their place. The indent of -1 keeps the
  // document on one line.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace plovet::metrics
