/*
 * Drives StepStats with two hand-moved clocks, so that durations, timestamps and sequence numbers
 * can be compared exactly. The fixture's Run plays one whole step, and the tests then read the
 * result through Snapshot, the metrics text, the JSON document or the listener. No test sleeps or
 * depends on the real time.
 */
#include "metrics/step_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fakes.h"

namespace plovet::metrics {
namespace {

using manager::DeploymentOutcome;
using manager::Step;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class StepStatsTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(SystemTime{} + std::chrono::seconds(1700000000));
  std::chrono::steady_clock::time_point mono_{};
  // Declared after clock_ and mono_ because members are initialised in that order and this one
  // takes the clock. The lambda reads mono_ through the fixture at each call, so a later change to
  // mono_ is seen.
  StepStats stats_{clock_, [this] { return mono_; }};

  // Moves both clocks by the same amount between start and end, so the recorded duration is
  // exactly `took` and the end's wall time lies that much after the start's.
  void Run(Step step, Duration took, Error err = {}) {
    stats_.StepStarted(step);
    mono_ += took;
    clock_->Advance(took);
    stats_.StepEnded(step, err);
  }
};

TEST_F(StepStatsTest, KeepsTheLastRunTheLastSuccessAndTheErrorOfAFailedRun) {
  Run(Step::Pull, 200ms);
  const SystemTime succeeded = clock_->Now();
  // Idle time on the wall clock alone: it sets the second run's timestamp apart from the first's,
  // and it must not show up in the 1500 ms duration.
  clock_->Advance(10s);
  Run(Step::Pull, 1500ms, Error("polm said no"));

  StepSnapshot pull = stats_.Snapshot(Step::Pull);
  EXPECT_EQ(pull.runs, 2u);
  EXPECT_EQ(pull.failures, 1u);
  EXPECT_EQ(pull.lastSuccess, succeeded);
  EXPECT_EQ(pull.lastRun, clock_->Now());
  EXPECT_EQ(pull.lastDuration, 1500ms);
  EXPECT_EQ(pull.lastError, "polm said no");
  EXPECT_FALSE(pull.running);

  Run(Step::Pull, 1ms);
  EXPECT_EQ(stats_.Snapshot(Step::Pull).lastError, "");  // a success clears it
  EXPECT_EQ(stats_.Snapshot(Step::Push).runs, 0u);       // steps are counted apart
}

TEST_F(StepStatsTest, SequenceOrdersStartsAndEndsOfAllSteps) {
  const std::uint64_t before = stats_.Sequence();
  Run(Step::Pull, 1ms);
  Run(Step::Push, 1ms);
  // Left without an end on purpose, to check the running flag and that a start alone moves the
  // sequence on: the two runs before it used four numbers, this start takes the fifth.
  stats_.StepStarted(Step::Report);
  const StepSnapshot pull = stats_.Snapshot(Step::Pull);
  const StepSnapshot push = stats_.Snapshot(Step::Push);
  EXPECT_GT(pull.lastStartSequence, before);
  EXPECT_GT(pull.lastEndSequence, pull.lastStartSequence);
  EXPECT_GT(push.lastStartSequence, pull.lastEndSequence);
  EXPECT_TRUE(stats_.Snapshot(Step::Report).running);
  EXPECT_GT(stats_.Sequence(), push.lastEndSequence);
}

TEST_F(StepStatsTest, TextHasEveryStepAndOutcomeAndTimestampsOnlyOnceKnown) {
  // The step starts at 1700000000 and takes 2 s, hence the last run at 1700000002 and a count in
  // the bucket up to 2.5. It fails, so there is a last run but no last success.
  Run(Step::Report, 2s, Error("boom"));
  stats_.Deployment(DeploymentOutcome::Rejected);
  stats_.Deployment(DeploymentOutcome::Rejected);
  TextWriter out;
  stats_.WriteText(out);
  const std::string text = out.Text();
  for (const char* step :
       {"pull", "push", "report", "report_app", "scheduled_run", "run_on_demand", "feature_update", "plan"}) {
    EXPECT_THAT(text, HasSubstr("plovet_step_runs_total{step=\"" + std::string(step) + "\"}")) << step;
  }
  EXPECT_THAT(text, HasSubstr("plovet_step_failures_total{step=\"report\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("plovet_step_duration_seconds_bucket{step=\"report\",le=\"2.5\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("plovet_step_last_run_timestamp_seconds{step=\"report\"} 1700000002\n"));
  EXPECT_THAT(text, Not(HasSubstr("plovet_step_last_success_timestamp_seconds{step=\"report\"}")));
  EXPECT_THAT(text, Not(HasSubstr("plovet_step_last_run_timestamp_seconds{step=\"pull\"}")));
  EXPECT_THAT(text, HasSubstr("plovet_deployments_total{outcome=\"rejected\"} 2\n"));
  // An outcome that was not reported still has its sample, with the value 0.
  EXPECT_THAT(text, HasSubstr("plovet_deployments_total{outcome=\"dropped\"} 0\n"));
}

TEST_F(StepStatsTest, JsonNamesEveryStepWithNullsBeforeTheFirstRun) {
  Run(Step::Push, 250ms, Error("unit \"x\" down"));
  const auto doc = nlohmann::json::parse(stats_.Json());
  // One run uses two numbers, 1 for its start and 2 for its end.
  EXPECT_EQ(doc["sequence"], 2);
  const auto& push = doc["steps"]["push"];
  EXPECT_EQ(push["runs"], 1);
  EXPECT_EQ(push["failures"], 1);
  // 1700000000 is 22:13:20 UTC on that day; the 250 ms of the run give the fraction, written
  // without trailing zeros.
  EXPECT_EQ(push["lastRun"], "2023-11-14T22:13:20.25Z");
  EXPECT_TRUE(push["lastSuccess"].is_null());
  EXPECT_DOUBLE_EQ(push["lastDurationSeconds"].get<double>(), 0.25);
  EXPECT_EQ(push["lastError"], "unit \"x\" down");
  EXPECT_EQ(push["lastStartSequence"], 1);
  EXPECT_EQ(push["lastEndSequence"], 2);
  const auto& pull = doc["steps"]["pull"];
  // A step that has not run is still listed, with null where a zero or an empty text could be
  // taken for a result.
  EXPECT_TRUE(pull["lastRun"].is_null());
  EXPECT_TRUE(pull["lastDurationSeconds"].is_null());
  EXPECT_TRUE(pull["lastError"].is_null());
  EXPECT_EQ(doc["steps"].size(), 8u);
}

TEST_F(StepStatsTest, TellsTheListenerAfterEachEnd) {
  std::vector<Step> ended;
  // Calling Snapshot from inside the listener also shows that the lock is free by then; were it
  // still held, the test would hang.
  stats_.OnStepEnded([&](Step step) {
    // Recorded by then.
    EXPECT_EQ(stats_.Snapshot(step).running, false);
    ended.push_back(step);
  });
  Run(Step::FeatureUpdate, 1ms);
  // A failed step is announced like a successful one.
  Run(Step::ScheduledRun, 1ms, Error("x"));
  EXPECT_EQ(ended, (std::vector<Step>{Step::FeatureUpdate, Step::ScheduledRun}));
}

}  // namespace
}  // namespace plovet::metrics
