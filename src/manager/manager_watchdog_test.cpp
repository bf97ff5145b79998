// The supervisor's watchdog is fed by the manager's loop while it waits for work or makes progress.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loop/fake_service_notifier.h"
#include "manager/fake_loop_steps.h"

namespace plovet::manager {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class ManagerWatchdogTest : public ::testing::Test {
 protected:
  // A manager on the harness's fakes, with a notifier whose watchdog wants a keep-alive every `period`.
  void Build(Duration period) {
    notifier = std::make_shared<loop::FakeServiceNotifier>(period, h.timers);
    ManagerDeps deps{h.steps, h.registration, nullptr, h.timers, [](std::size_t) { return std::size_t{0}; }};
    deps.notifier = notifier;
    manager = std::make_unique<Manager>(deps, testing::ManagerHarness::DefaultSettings());
  }
  void Drain() {
    while (manager->LoopStep(false) == Manager::StepOutcome::Ran) {
    }
  }
  int Fed() const { return notifier->Count("WATCHDOG=1"); }

  testing::ManagerHarness h;
  std::shared_ptr<loop::FakeServiceNotifier> notifier;
  std::unique_ptr<Manager> manager;
  loop::StopSignal ctx;
};

TEST_F(ManagerWatchdogTest, TheLoopFeedsWhileItWaitsOrProgressesAndNeverWhenHungOrEnded) {
  Build(seconds(15));
  const loop::MonoTime start = h.timers->Now();
  manager->StartLoop(ctx);
  EXPECT_EQ(Fed(), 1) << "fed once as the loop starts";
  // Idle for ten minutes, taking each tick as it falls due: never 15 s without a keep-alive.
  for (int i = 0; i < 40; ++i) {
    Drain();
    h.timers->Advance(seconds(15));
  }
  Drain();
  EXPECT_LE(notifier->LongestGap(start, h.timers->Now()), seconds(15));
  EXPECT_LE(Fed(), 2 * 40 + 2) << "at most one keep-alive per 3 s, whatever the loop does";

  // A step that makes no progress for 5 minutes: the keep-alives stop while it runs (but for the one
  // owed to the work before it), and come again once it is back.
  loop::MonoTime stepStart{};
  int fedDuringStep = -1;
  h.steps->OnStep("report", [&] {
    stepStart = h.timers->Now();
    h.timers->Advance(minutes(5));
    fedDuringStep = Fed();
  });
  const int fedBefore = Fed();
  manager->ReportNow();
  Drain();
  h.steps->OnStep("report", nullptr);
  EXPECT_LE(fedDuringStep, fedBefore + 1);
  EXPECT_GE(notifier->LongestGap(stepStart, stepStart + minutes(5)), minutes(5) - seconds(3));
  EXPECT_GT(Fed(), fedDuringStep);

  // An ended loop feeds no more.
  ctx.Stop();
  while (manager->LoopStep(false) != Manager::StepOutcome::Stopped) {
  }
  manager->EndLoop();
  const int fedAtEnd = Fed();
  h.timers->Advance(minutes(10));
  EXPECT_EQ(Fed(), fedAtEnd);
  EXPECT_EQ(notifier->Count("WATCHDOG=1"), static_cast<int>(notifier->Notices().size())) << "only keep-alives";
}

TEST_F(ManagerWatchdogTest, WithoutAWatchdogNothingIsSent) {
  Build(Duration::zero());
  manager->StartLoop(ctx);
  Drain();
  h.timers->Advance(minutes(60));
  Drain();
  EXPECT_TRUE(notifier->Notices().empty());
}

}  // namespace
}  // namespace plovet::manager
