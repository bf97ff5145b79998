// The supervisor's watchdog is fed by the manager's loop, and only while the loop takes work.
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
    notifier = std::make_shared<loop::FakeServiceNotifier>(period);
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

TEST_F(ManagerWatchdogTest, TheLoopFeedsEveryPeriodOnlyWhileItTakesWork) {
  Build(seconds(15));
  manager->StartLoop(ctx);
  EXPECT_EQ(Fed(), 1) << "fed once as the loop starts";
  Drain();
  h.timers->Advance(seconds(14));
  Drain();
  EXPECT_EQ(Fed(), 1);
  h.timers->Advance(seconds(1));
  Drain();
  EXPECT_EQ(Fed(), 2);
  h.timers->Advance(seconds(30));
  Drain();
  EXPECT_EQ(Fed(), 3) << "ticks that fell due while the loop was away are not saved up";

  // A step that takes 5 minutes: nothing is sent while it runs, one keep-alive once it is back.
  int fedDuringStep = -1;
  h.steps->OnStep("report", [&] {
    h.timers->Advance(minutes(5));
    fedDuringStep = Fed();
  });
  manager->ReportNow();
  Drain();
  h.steps->OnStep("report", nullptr);
  EXPECT_EQ(fedDuringStep, 3);
  EXPECT_EQ(Fed(), 4);

  // An ended loop feeds no more.
  ctx.Stop();
  while (manager->LoopStep(false) != Manager::StepOutcome::Stopped) {
  }
  manager->EndLoop();
  h.timers->Advance(minutes(10));
  EXPECT_EQ(Fed(), 4);
  EXPECT_EQ(notifier->Notices(), std::vector<std::string>(4, "WATCHDOG=1")) << "the loop sends only keep-alives";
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
