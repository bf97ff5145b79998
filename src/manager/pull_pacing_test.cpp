// The first pull's splay and the policy manager's hold on pulls, on fake time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "gateways/exchange_observer.h"
#include "manager/fake_loop_steps.h"
#include "manager/pull_hold.h"
#include "testing/fake_random.h"

namespace plovet::manager {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::ManagerHarness;
using testing::RecordsWith;

class PullPacingTest : public ::testing::Test {
 protected:
  static ManagerSettings Settings(Duration splay) {
    ManagerSettings s = ManagerHarness::DefaultSettings();  // pull every 10 minutes
    s.pushInterval = minutes(600);
    s.reportInterval = minutes(600);
    s.pullSplay = splay;
    return s;
  }
  void Start(ManagerSettings s) {
    h = std::make_unique<ManagerHarness>(std::move(s), random, hold);
    h->manager.StartLoop(ctx);
  }
  // Pulls run while the time goes on by `d`, taking every ready source after each second.
  long PullsWithin(Duration d) {
    long pulls = 0;
    for (Duration t{0}; t < d; t += seconds(1)) {
      h->timers->Advance(seconds(1));
      while (h->manager.LoopStep(false) == Manager::StepOutcome::Ran) {
      }
      auto calls = h->steps->Take();
      pulls += std::count(calls.begin(), calls.end(), std::string("pull"));
    }
    return pulls;
  }
  long PullsNow() {
    while (h->manager.LoopStep(false) == Manager::StepOutcome::Ran) {
    }
    auto calls = h->steps->Take();
    return std::count(calls.begin(), calls.end(), std::string("pull"));
  }

  std::shared_ptr<plovet::testing::FakeRandom> random =
      std::make_shared<plovet::testing::FakeRandom>(std::vector<double>{0.25});
  std::shared_ptr<PullHoldSource> hold;
  std::unique_ptr<ManagerHarness> h;
  loop::StopSignal ctx;
};

TEST_F(PullPacingTest, WithoutSplayTheFirstPullRunsAtOnceAndNothingIsDrawn) {
  Start(Settings(Duration::zero()));
  EXPECT_EQ(PullsNow(), 1);
  EXPECT_TRUE(random->Bounds().empty());
}

TEST_F(PullPacingTest, TheSplayDelaysTheFirstPullAndTheTimedPullsKeepItsPhaseEvenWhenItFails) {
  Start(Settings(minutes(10)));
  ASSERT_EQ(random->Bounds().size(), 3u);  // the pull's splay, then the deploy and report timers' phases
  EXPECT_EQ(random->Bounds()[0], static_cast<uint64_t>(Duration(minutes(10)).count()));  // drawn from [0, 10 min)
  EXPECT_EQ(PullsNow(), 0);
  EXPECT_EQ(PullsWithin(seconds(149)), 0);
  EXPECT_EQ(PullsWithin(seconds(2)), 1);  // at 2.5 minutes
  EXPECT_EQ(RecordsWith(*h->sink, "First pull splayed").size(), 1u);
  // A failing first pull does not take the timed pulls back to the loop's start (minute 10).
  h = nullptr;
  random = std::make_shared<plovet::testing::FakeRandom>(std::vector<double>{0.25});
  Start(Settings(minutes(10)));
  h->steps->Fail("pull", Error("polm down"));
  EXPECT_EQ(PullsWithin(minutes(3)), 1);   // the splayed pull at 2.5 minutes, failing
  EXPECT_EQ(PullsWithin(minutes(9)), 0);   // minute 12: not at minute 10
  EXPECT_EQ(PullsWithin(seconds(31)), 1);  // minute 12.5
  EXPECT_EQ(PullsWithin(minutes(10)), 1);  // minute 22.5
}

TEST_F(PullPacingTest, TheSplayAlsoDrawsTheFirstTicksOfTheDeployAndReportTimersWithinTheirPeriod) {
  ManagerSettings s = Settings(minutes(10));
  s.pushInterval = minutes(4);
  s.reportInterval = minutes(8);
  random = std::make_shared<plovet::testing::FakeRandom>(std::vector<double>{0, 0.5, 0.75});
  Start(s);
  h->steps->Take();
  auto stepsWithin = [&](Duration d, const std::string& step) {
    long n = 0;
    for (Duration t{0}; t < d; t += seconds(1)) {
      h->timers->Advance(seconds(1));
      while (h->manager.LoopStep(false) == Manager::StepOutcome::Ran) {
      }
      for (const auto& call : h->steps->Take()) n += call == step;
    }
    return n;
  };
  // Deploys at 4 - 2 = 2 minutes, then every 4 (6, 10, ...); reports at 8 - 6 = 2 minutes, then
  // every 8 (10, 18, ...). The windows end half a minute either side of the ticks.
  EXPECT_EQ(stepsWithin(seconds(90), "deploy"), 0);
  EXPECT_EQ(stepsWithin(minutes(1), "deploy"), 1);  // minute 2 (and a report)
  EXPECT_EQ(stepsWithin(minutes(4), "deploy"), 1);  // minute 6
  EXPECT_EQ(stepsWithin(minutes(3), "report"), 0);  // to minute 9.5
  EXPECT_EQ(stepsWithin(minutes(1), "report"), 1);  // minute 10
}

// A hold the test sets, as the transport would after an answer with Retry-After.
struct FakeHold final : PullHoldSource {
  std::optional<loop::MonoTime> HeldUntil() const override { return until; }
  std::optional<loop::MonoTime> until;
};

TEST_F(PullPacingTest, AHeldPullWaitsForTheEndOfTheHoldAndTheTimerFollowsIt) {
  auto fake = std::make_shared<FakeHold>();
  h = std::make_unique<ManagerHarness>(Settings(Duration::zero()), random, fake);
  // The first pull ends on an answer that asks for three minutes.
  h->steps->OnStep("pull", [&] { fake->until = h->timers->Now() + minutes(3); });
  h->manager.StartLoop(ctx);
  EXPECT_EQ(PullsNow(), 1);
  h->steps->OnStep("pull", [] {});
  EXPECT_EQ(PullsWithin(minutes(1)), 0);
  h->manager.TriggerStateSync();  // at minute 1: held back
  EXPECT_EQ(PullsNow(), 0);
  EXPECT_EQ(RecordsWith(*h->sink, "Pull held back: the policy manager asked to wait").size(), 1u);
  EXPECT_EQ(PullsWithin(minutes(2) - seconds(1)), 0);
  EXPECT_EQ(PullsWithin(seconds(1)), 1);  // minute 3
  // The timed pull at minute 13 falls in a hold until minute 14: it runs then, and the timer
  // starts anew from there.
  EXPECT_EQ(PullsWithin(minutes(9)), 0);
  fake->until = h->timers->Now() + minutes(2);
  EXPECT_EQ(PullsWithin(minutes(1)), 0);  // minute 13: held
  EXPECT_EQ(PullsWithin(minutes(1)), 1);  // minute 14
  EXPECT_EQ(PullsWithin(minutes(10) - seconds(1)), 0);
  EXPECT_EQ(PullsWithin(seconds(1)), 1);  // minute 24
  // A hold that is over holds nothing back.
  h->manager.TriggerStateSync();
  EXPECT_EQ(PullsNow(), 1);
}

// A pull that failed on an asked wait runs again by itself once the wait is over, requested or
// timed, without waiting for the next period.
TEST_F(PullPacingTest, APullThatEndedOnAnAskedWaitRunsAgainAtItsEnd) {
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed" : "requested");
    auto fake = std::make_shared<FakeHold>();
    h = std::make_unique<ManagerHarness>(Settings(Duration::zero()), random, fake);
    h->manager.StartLoop(ctx);
    EXPECT_EQ(PullsNow(), 1);
    h->steps->Fail("pull", Error("received 429"));
    h->steps->OnStep("pull", [&] { fake->until = h->timers->Now() + seconds(40); });
    if (timed) {
      EXPECT_EQ(PullsWithin(minutes(10)), 1);  // the timed pull, refused
    } else {
      h->manager.TriggerStateSync();
      EXPECT_EQ(PullsNow(), 1);
    }
    h->steps->OnStep("pull", [] {});
    EXPECT_EQ(PullsWithin(seconds(39)), 0);
    EXPECT_EQ(PullsWithin(seconds(2)), 1) << "the held pull at the end of the wait";
    h->manager.EndLoop();
  }
}

TEST(PullHoldObserverTest, RemembersTheWaitOfTheLatestPolicyManagerAnswer) {
  auto timers = std::make_shared<loop::FakeTimers>();
  PullHold hold(timers, "/api/policy_management");
  EXPECT_FALSE(hold.HeldUntil());
  const auto t0 = timers->Now();
  hold.OnAttempt({"GET", "/api/policy_management/v2/applications", 503, {}, seconds(30)});
  EXPECT_EQ(hold.HeldUntil(), t0 + seconds(30));
  // Another service's answers do not count.
  hold.OnAttempt({"GET", "/api/wkr/resources", 200, {}, std::nullopt});
  EXPECT_EQ(hold.HeldUntil(), t0 + seconds(30));
  // An answer without a wait ends the hold.
  hold.OnAttempt({"GET", "/api/policy_management/v2/applications", 200, {}, std::nullopt});
  EXPECT_FALSE(hold.HeldUntil());

  // With a spread, the hold lasts a drawn pause longer: a quarter of [0, 16 s] here.
  auto random = std::make_shared<plovet::testing::FakeRandom>(std::vector<double>{0.25});
  PullHold spread(timers, "/api/policy_management", random, seconds(16));
  spread.OnAttempt({"GET", "/api/policy_management/v2/applications", 429, {}, seconds(30)});
  EXPECT_EQ(spread.HeldUntil(), t0 + seconds(34));
  EXPECT_EQ(random->Bounds(), std::vector<uint64_t>{16000000001u});
}

}  // namespace
}  // namespace plovet::manager
