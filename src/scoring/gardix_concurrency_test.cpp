#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loop/fake_timers.h"
#include "scoring/fake_scoring.h"
#include "scoring/gardix.h"

namespace plovet::scoring {
namespace {

using std::chrono::seconds;

int Skipped(const log::MemorySink& sink) {
  int n = 0;
  for (const auto& line : sink.Lines()) {
    if (line.find("Metric collection skipped because other one already in progress") != std::string::npos) ++n;
  }
  return n;
}

// Handlers trigger from many threads while the loop runs its passes and the timer ticks: every
// trigger either becomes a pass or is dropped with its record, and the unchanged score is
// reported once.
TEST(GardixConcurrencyTest, TriggersRacingTheLoopAreEachRunOrDropped) {
  auto sink = std::make_shared<log::MemorySink>();
  auto timers = std::make_shared<loop::FakeTimers>();
  auto scores = std::make_shared<testing::FakeScoreClient>();
  auto resources = std::make_shared<testing::FakeResourceClient>();
  GardixDeps deps;
  deps.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Info, "plovet");
  deps.timers = timers;
  deps.sysInfoCollector = std::make_shared<testing::FakeCollector>();
  deps.scoreClient = scores;
  deps.wkrClient = resources;
  Gardix gardix(seconds(10), true, std::move(deps));

  loop::StopSignal ctx;
  std::thread loopThread([&] { gardix.ScoringLoop(ctx); });

  constexpr int kThreads = 4;
  constexpr int kTriggers = 200;
  std::vector<std::thread> handlers;
  for (int t = 0; t < kThreads; ++t) {
    handlers.emplace_back([&] {
      for (int i = 0; i < kTriggers; ++i) gardix.TriggerMetricsCollection(true, i % 2 == 0);
    });
  }
  std::thread ticking([&] {
    for (int i = 0; i < 50; ++i) timers->Advance(seconds(3));
  });
  for (auto& h : handlers) h.join();
  ticking.join();

  // Timed passes ask without retries, triggered ones with: wait until every accepted trigger
  // (and the loop's own first one) has had its pass.
  const int accepted = 1 + kThreads * kTriggers - Skipped(*sink);
  auto triggeredPasses = [&] {
    int n = 0;
    for (bool retry : scores->Retries()) n += retry ? 1 : 0;
    return n;
  };
  auto awaitPasses = [&](int n) {
    for (int i = 0; i < 10000 && triggeredPasses() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  awaitPasses(accepted);
  EXPECT_EQ(triggeredPasses(), accepted);
  // However the race went (under load every trigger may have met a full queue), a trigger once the
  // loop has taken the last one is run.
  gardix.TriggerMetricsCollection(true, false);
  awaitPasses(accepted + 1);
  EXPECT_EQ(triggeredPasses(), accepted + 1);

  ctx.Stop();
  loopThread.join();
  EXPECT_EQ(scores->Reports().size(), 1u) << "the same score is reported once";
  EXPECT_EQ(timers->Pending(), 0u) << "the timer stops with the loop";
  // Nothing takes triggers any more; they still never wait.
  gardix.TriggerMetricsCollection(true, false);
  gardix.TriggerMetricsCollection(true, false);
  EXPECT_EQ(triggeredPasses(), accepted + 1);
}

}  // namespace
}  // namespace plovet::scoring
