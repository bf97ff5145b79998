/*
 * Drives ScoringAdapter over a real scoring::Gardix whose clients, collector and timers are fakes,
 * and reads the outcome from JSON records in a memory sink. ScoringLoop is not started, so a
 * queued trigger stays queued, and the skip record shows whether a later trigger still tried the
 * queue.
 */
#include "server/scoring_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop/fake_timers.h"
#include "scoring/fake_scoring.h"

namespace plovet::server {
namespace {

// The pattern includes both quotes around the message, so a record whose text merely starts with
// msg is not counted.
int Records(const log::MemorySink& sink, const std::string& msg) {
  int n = 0;
  for (const auto& line : sink.Lines()) n += line.find(R"("msg":")" + msg + "\"") != std::string::npos ? 1 : 0;
  return n;
}

// The server's scoring is the real loop: triggers reach its queue until the decision after the
// registration turns scoring off, which on this build it always does.
TEST(ScoringAdapterTest, TriggersReachTheLoopUntilTheRegistrationTurnsScoringOff) {
  auto sink = std::make_shared<log::MemorySink>();
  scoring::GardixDeps deps;
  deps.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
  deps.timers = std::make_shared<loop::FakeTimers>();
  deps.sysInfoCollector = std::make_shared<testing::FakeCollector>();
  deps.scoreClient = std::make_shared<testing::FakeScoreClient>();
  deps.wkrClient = std::make_shared<testing::FakeResourceClient>();
  ScoringAdapter adapter(std::make_shared<scoring::Gardix>(std::chrono::minutes(1), true, std::move(deps)));

  EXPECT_TRUE(adapter.GardixEnabled());
  adapter.TriggerMetricsCollection(true, false);
  adapter.TriggerMetricsCollection(true, true);
  EXPECT_EQ(Records(*sink, "Metric collection skipped because other one already in progress"), 1);

  for (bool cloud : {false, true}) EXPECT_TRUE(adapter.CheckGardix(cloud));
  EXPECT_THAT(sink->Text(), ::testing::HasSubstr(R"("platform":"linux")"));
  adapter.SetGardixEnabled(false);
  EXPECT_FALSE(adapter.GardixEnabled());
  // Sent after the switch-off: had it still reached the occupied queue, the count would have risen
  // to 2.
  adapter.TriggerMetricsCollection(true, false);
  EXPECT_EQ(Records(*sink, "Metric collection skipped because other one already in progress"), 1);
}

}  // namespace
}  // namespace plovet::server
