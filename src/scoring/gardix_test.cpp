/*
 * Checks the scoring loop on a single thread by stepping it with LoopStep(false) and moving fake
 * time by hand. The harness wires a Gardix to fakes it shares with the test, so a test can change
 * results or queue failures between passes and then read back the recorded calls and log text.
 * Some tests call ProcessScoring directly, which needs no started loop. The last two use the real
 * platform collector, and the final one also the real score gateway over a fake transport.
 */
#include "scoring/gardix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"
#include "loop/fake_timers.h"
#include "scoring/fake_scoring.h"
#include "scoring/sysinfo_collector.h"

namespace plovet::scoring {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;

// Records with this message at this level.
int Records(const log::MemorySink& sink, const std::string& level, const std::string& msg) {
  int n = 0;
  for (const auto& line : sink.Lines()) {
    // The closing quote is part of the match, so counting "ScoringLoop: Error while Gardix
    // scoring" leaves out the longer message that ends in "by timer".
    if (line.find(R"("level":")" + level + "\"") != std::string::npos &&
        line.find(R"("msg":")" + msg + "\"") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// The member initialisers below run before the constructor's body, so the fakes exist by the time
// they are copied into the deps.
struct Harness {
  explicit Harness(bool enabled = true, std::string platform = kBuildPlatform) {
    GardixDeps deps;
    // Debug level, because several tests count debug records such as the skipped report.
    deps.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
    deps.timers = timers;
    deps.sysInfoCollector = collector;
    deps.scoreClient = scores;
    deps.wkrClient = resources;
    deps.platform = std::move(platform);
    // The first ready source: the tests never make two ready at once, and this keeps them exact.
    deps.chooser = [](std::size_t) { return std::size_t{0}; };
    gardix = std::make_unique<Gardix>(seconds(10), enabled, std::move(deps));
  }
  std::string Log() const { return sink->Text(); }

  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<testing::FakeCollector> collector = std::make_shared<testing::FakeCollector>();
  std::shared_ptr<testing::FakeScoreClient> scores = std::make_shared<testing::FakeScoreClient>();
  std::shared_ptr<testing::FakeResourceClient> resources = std::make_shared<testing::FakeResourceClient>();
  std::unique_ptr<Gardix> gardix;
  loop::StopSignal ctx;
};

TEST(GardixTest, CheckGardixDecidesByRegistrationAndPlatform) {
  // An empty `record` means that nothing at all may be logged. The on-prem rows expect the same
  // text on both platforms, since the registration is checked first.
  struct Case {
    bool cloud;
    std::string platform;
    bool off;
    std::string record;
  } cases[] = {
      {false, "linux", true, R"("msg":"ScoringLoopScoringLoop: Gardix scoring is disabled for on-prem installations")"},
      {false, "windows", true, R"("msg":"ScoringLoopScoringLoop: Gardix scoring is disabled for on-prem installations")"},
      {true, "linux", true,
       R"j("msg":"ScoringLoopScoringLoop: Gardix scoring is disabled (unsupported platform)","platform":"linux")j"},
      {true, "Windows", false, ""},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps the log of one case out of the next.
    Harness h(true, c.platform);
    EXPECT_EQ(h.gardix->CheckGardix(c.cloud), c.off) << c.cloud << " " << c.platform;
    if (c.record.empty()) {
      EXPECT_EQ(h.Log(), "");
    } else {
      EXPECT_THAT(h.Log(), HasSubstr(c.record));
    }
  }
  EXPECT_TRUE(Harness().gardix->CheckGardix(true)) << "this build is always off";
}

TEST(GardixTest, OneTriggerWaitsWhileAPassRunsAndTheNextIsDropped) {
  Harness h;
  // Both triggers arrive during the first pass.
  h.collector->during = [&] {
    // Cleared so that the second pass does not trigger again. The fake runs a copy of the hook,
    // made under its lock, so replacing the original from inside is fine.
    h.collector->during = nullptr;
    // The loop has already taken the starting trigger, so this one fills the queue's single place
    // and the next finds it full.
    h.gardix->TriggerMetricsCollection(false, true);
    h.gardix->TriggerMetricsCollection(true, true);
  };
  h.gardix->StartLoop(h.ctx);
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran);
  EXPECT_EQ(Records(*h.sink, "info", "Metric collection skipped because other one already in progress"), 1);
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran);
  // The dropped trigger left nothing behind: three triggers with the loop's own, two passes.
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Idle);
  // The first pass starts the loop with retries; the waiting trigger keeps its own flags.
  EXPECT_THAT(h.scores->Retries(), ElementsAre(true, false));
  EXPECT_EQ(Records(*h.sink, "info", "ProcessScoring: Metrics collected"), 1) << "the verbose pass";
  EXPECT_EQ(Records(*h.sink, "debug", "ProcessScoring: Metrics collected"), 1);
  h.ctx.Stop();
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Stopped);
  h.gardix->EndLoop();
  EXPECT_THAT(h.Log(), HasSubstr(R"("msg":"ScoringLoop: Closing")"));
}

TEST(GardixTest, TriggersDoNothingWhileScoringIsOff) {
  Harness h(false);
  // These return at the enabled check, before the queue is tried, which is why no "skipped" record
  // appears. StartLoop's own trigger goes through the same check, so the first step is Idle.
  for (int i = 0; i < 3; ++i) h.gardix->TriggerMetricsCollection(true, false);
  h.gardix->StartLoop(h.ctx);
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Idle);
  EXPECT_EQ(h.collector->Calls(), 0);
  EXPECT_THAT(h.Log(), Not(HasSubstr("skipped")));

  // Turned off after the start: the pass already waiting runs, later triggers do not queue.
  Harness later;
  later.gardix->StartLoop(later.ctx);
  // The flag is read when a trigger is put in the queue, not when it is taken out, so the starting
  // pass still runs.
  later.gardix->SetGardixEnabled(false);
  EXPECT_FALSE(later.gardix->GardixEnabled());
  EXPECT_EQ(later.gardix->LoopStep(false), Gardix::StepOutcome::Ran);
  later.gardix->TriggerMetricsCollection(true, false);
  EXPECT_EQ(later.gardix->LoopStep(false), Gardix::StepOutcome::Idle);
  EXPECT_EQ(later.collector->Calls(), 1);
}

TEST(GardixTest, ReportsOnlyWhenScoreOrMeasurementsChange) {
  Harness h;
  h.collector->result.Headers = {.AlgVersion = 1, .StartedAt = Time::Unix(100, 0), .FinishedAt = Time::Unix(101, 0)};
  h.scores->score.Score.Total = {50, 100};
  ASSERT_FALSE(h.gardix->ProcessScoring(true, false));
  auto reports = h.scores->Reports();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the pass
  // succeeded.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].resourceID, "res-1");
  EXPECT_EQ(reports[0].data.ProtectionScore->Score.Total.Current, 50);
  EXPECT_EQ(reports[0].data.Metrics->Headers.StartedAt, Time::Unix(100, 0));
  EXPECT_THAT(h.resources->forced, ElementsAre(false));

  // New times and a new score id only: skipped.
  h.collector->result.Headers.StartedAt = Time::Unix(200, 0);
  h.collector->result.Headers.FinishedAt = Time::Unix(201, 0);
  // Collection errors do not count as a change either: this pass is skipped although the list was
  // empty before.
  h.collector->result.Errors = {Error("partial")};
  ASSERT_FALSE(h.gardix->ProcessScoring(false, false));
  EXPECT_EQ(h.scores->Reports().size(), 1u);
  EXPECT_EQ(Records(*h.sink, "debug", "ProcessScoring: Skipped score reporting. Same data."), 1);

  // A changed score and changed measurements are each reported.
  h.scores->score.Score.Total = {60, 100};
  ASSERT_FALSE(h.gardix->ProcessScoring(false, false));
  h.collector->result.Headers.AlgVersion = 2;
  ASSERT_FALSE(h.gardix->ProcessScoring(false, false));
  EXPECT_EQ(h.scores->Reports().size(), 3u);
  // The score is logged as a string inside the JSON record, hence the escaped quotes. The id comes
  // from the fake, which numbers its requests.
  EXPECT_THAT(h.Log(), HasSubstr(R"("msg":"ProcessScoring: Score received from CVSS-Service","score":"{\"id\":\"score-1\")"));
  EXPECT_THAT(h.Log(), HasSubstr(R"("msg":"ProcessScoring: Metrics collected","metrics":"{\"headers\":{\"alg_version\":1,)"));
}

TEST(GardixTest, FailedPassesReturnTheirTextAndLeaveTheCache) {
  Harness h;
  // One failure for each stage. A fake drops its error once returned, so each pass gets one stage
  // further: the first stops at the score, the second at the resource, the third at the report.
  h.scores->scoreErrors.push_back(Error("got 500"));
  h.resources->errors.push_back(Error("no resource was returned"));
  h.scores->reportErrors.push_back(Error("got 200"));
  EXPECT_EQ(h.gardix->ProcessScoring(true, false).message(),
            "ProcessScoring: Could not get Score from cvss-service: got 500");
  EXPECT_EQ(h.gardix->ProcessScoring(true, false).message(), "cannot get device ID: no resource was returned");
  EXPECT_EQ(h.gardix->ProcessScoring(true, false).message(),
            "ProcessScoring: Error while reporting protection score: got 200");
  EXPECT_TRUE(h.scores->Reports().empty());
  // Nothing was cached by the failures: the unchanged data is reported now, and then skipped.
  EXPECT_FALSE(h.gardix->ProcessScoring(true, false));
  EXPECT_FALSE(h.gardix->ProcessScoring(true, false));
  EXPECT_EQ(h.scores->Reports().size(), 1u);
  // The failed third pass and the successful fourth. The fifth finds equal data in the cache and
  // returns before reporting.
  EXPECT_EQ(h.scores->reportAttempts, 2);
}

TEST(GardixTest, SuccessfulTriggerRestartsTheTimerATickDoesNot) {
  Harness h;
  h.gardix->StartLoop(h.ctx);
  // This pass succeeds at 0 s and restarts the period, so the first tick is due at 10 s.
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran);  // the first pass, at once

  h.timers->Advance(seconds(6));
  h.gardix->TriggerMetricsCollection(true, false);
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran);
  // Now at 10 s, when the tick would have come without the trigger at 6 s.
  h.timers->Advance(seconds(4));
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Idle) << "the period restarted at 6 s";
  h.timers->Advance(seconds(6));
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran) << "tick at 16 s";

  // A failing trigger keeps the period: the tick after the one at 16 s comes at 26 s.
  h.scores->scoreErrors.push_back(Error("down"));
  // Now at 21 s. Had the failed trigger restarted the period, the next tick would come at 31 s and
  // the step at 26 s would be Idle.
  h.timers->Advance(seconds(5));
  h.gardix->TriggerMetricsCollection(true, false);
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran);
  EXPECT_EQ(Records(*h.sink, "error", "ScoringLoop: Error while Gardix scoring"), 1);
  EXPECT_THAT(h.Log(), HasSubstr(R"("msg":"ScoringLoop: Error while Gardix scoring",)"
                                 R"("error":"ProcessScoring: Could not get Score from cvss-service: down")"));
  h.scores->scoreErrors.push_back(Error("still down"));
  h.timers->Advance(seconds(5));
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran) << "tick at 26 s";
  EXPECT_THAT(h.Log(), HasSubstr(R"("msg":"ScoringLoop: Error while Gardix scoring by timer",)"
                                 R"("error":"ProcessScoring: Could not get Score from cvss-service: still down")"));
  // A failing tick keeps the period too.
  h.timers->Advance(seconds(10));
  ASSERT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Ran) << "tick at 36 s";
  // In order: the start, the trigger at 6 s, the tick at 16 s, the failed trigger at 21 s, and the
  // ticks at 26 s and 36 s. Triggers here ask for retries, ticks do not.
  EXPECT_THAT(h.scores->Retries(), ElementsAre(true, true, false, true, false, false));
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Idle);
  h.ctx.Stop();
  EXPECT_EQ(h.gardix->LoopStep(false), Gardix::StepOutcome::Stopped);
  h.gardix->EndLoop();
  // EndLoop stopped the ticker, so no timer is left waiting.
  EXPECT_EQ(h.timers->Pending(), 0u);
}

TEST(GardixTest, LinuxCollectorMeasuresNothing) {
  // The braces pass default rules, as ProcessScoring does.
  model::CollectionDataResult result = SysInfoCollector().CollectData({});
  EXPECT_EQ(result.Headers.AlgVersion, 0);
  EXPECT_TRUE(result.Headers.StartedAt.IsZero());
  EXPECT_TRUE(result.Headers.FinishedAt.IsZero());
  ASSERT_EQ(result.Errors.size(), 1u);
  EXPECT_EQ(result.Errors[0].message(), "not implemented");
}

// The assembled loop: the score gateway on the transport derived with 502 and 409, and the
// platform's collector.
TEST(GardixTest, NewGardixScoresThroughTheDerivedTransport) {
  auto transport = std::make_shared<testing::FakeRetryableTransport>();
  // Replies are used in order: this one answers the score request, the 204 answers the report.
  transport->Push(200, R"({"id":"s","score":{"total":{"current":3,"max":9}}})");
  transport->Push(204);
  auto resources = std::make_shared<testing::FakeResourceClient>();
  // The null logger is replaced by a discarding one in the Gardix constructor. The `true` after
  // `resources` is forceCloudPOLM, and the report request below carries the "external" route
  // header.
  auto gardix = NewGardix(seconds(60), true, nullptr, transport, resources, true,
                          std::make_shared<loop::FakeTimers>());
  // The collector's "not implemented" error travels inside the result and does not fail the pass.
  ASSERT_FALSE(gardix->ProcessScoring(true, false));
  EXPECT_THAT(transport->DerivedCodes(), ElementsAre(std::vector<int>{502, 409}));
  auto calls = transport->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/api/cvss/v1/protection/score/linux");
  // Zero times are written as year 1, and the collector's error is not part of the body sent.
  EXPECT_EQ(calls[0].body,
            R"({"headers":{"alg_version":0,"started_at":"0001-01-01T00:00:00Z","finished_at":"0001-01-01T00:00:00Z"},)"
            R"("data":{}})");
  EXPECT_EQ(calls[1].path, "/api/resource_manager/v1/epm/resources/res-1/attributes");
  EXPECT_EQ(GetHeader(calls[1].headers, "X-Proxy-ForceRoute"), "external");
  // The value is the current total from the reply, 3, not its share of the maximum 9.
  EXPECT_THAT(*calls[1].body, HasSubstr(R"({"key":"gardix_score_value","value":3})"));
}

}  // namespace
}  // namespace plovet::scoring
