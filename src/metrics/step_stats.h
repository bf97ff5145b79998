#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "manager/step_recorder.h"
#include "metrics/histogram.h"
#include "metrics/text_format.h"

namespace plovet::metrics {

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// What is known of one kind of step.
struct StepSnapshot {
  std::uint64_t runs = 0;
  std::uint64_t failures = 0;
  // When the last run ended, and the last successful one.
  std::optional<SystemTime> lastRun;
  std::optional<SystemTime> lastSuccess;
  Duration lastDuration{0};
  // The error of the last run; empty when it succeeded.
  std::string lastError;
  bool running = false;
  // Positions of the last run's start and end among all step starts and ends (see Sequence).
  std::uint64_t lastStartSequence = 0;
  std::uint64_t lastEndSequence = 0;
};

// StepStats records the manager's steps (runs, failures, durations, the last run and success, the
// last error) and the outcomes of deployments. Every start and end of a step takes the next number
// of one sequence, so that a reader can tell whether a step started after something it saw. Safe
// from any thread; steps of one kind never overlap (the manager runs them one at a time).
class StepStats final : public manager::StepRecorder {
 public:
  explicit StepStats(std::shared_ptr<Clock> clock, MonotonicNow monotonic = std::chrono::steady_clock::now);

  void StepStarted(manager::Step step) override;
  void StepEnded(manager::Step step, const Error& err) override;
  void Deployment(manager::DeploymentOutcome outcome) override;

  // Called after each step's end is recorded, on the step's thread. Set before the steps run.
  void OnStepEnded(std::function<void(manager::Step)> listener) { listener_ = std::move(listener); }

  StepSnapshot Snapshot(manager::Step step) const;
  std::uint64_t Sequence() const;
  std::uint64_t Deployments(manager::DeploymentOutcome outcome) const;

  // The step and deployment families of the metrics page.
  void WriteText(TextWriter& out) const;
  // {"sequence": n, "steps": {"pull": {...}, ...}}: every step, with runs, failures, running,
  // lastRun, lastSuccess (RFC 3339 to the millisecond, or null), lastDurationSeconds (null before a run), lastError
  // (null when the last run succeeded), lastStartSequence and lastEndSequence.
  std::string Json() const;

 private:
  struct Record {
    StepSnapshot shown;
    Histogram duration{StepDurationBounds()};
    std::chrono::steady_clock::time_point startedAt{};
    std::uint64_t startSequence = 0;
  };
  static constexpr std::size_t kSteps = std::size(manager::kAllSteps);
  static constexpr std::size_t kOutcomes = std::size(manager::kAllDeploymentOutcomes);

  std::shared_ptr<Clock> clock_;
  MonotonicNow monotonic_;
  std::function<void(manager::Step)> listener_;
  mutable std::mutex mu_;
  std::uint64_t sequence_ = 0;
  std::array<Record, kSteps> steps_;
  std::array<std::uint64_t, kOutcomes> deployments_{};
};

}  // namespace plovet::metrics
