#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "manager/pull_fakes.h"
#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;

// Without injected steps the loop runs the manager's own push and report: a push that records an
// outcome is followed by a report in the same round of the loop.
TEST(PushLoopTest, ThePushTimerDeploysAndTheRequestedReportSettles) {
  PushHarness fakes;
  ASSERT_FALSE(fakes.storage->AddPolicy(Pol("p", "type.report")));
  ASSERT_FALSE(fakes.storage->AddApplication(App("c", "p", "type.report", S::ToAdd)));
  ManagerDeps deps;
  deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
  deps.timers = fakes.timers;
  deps.chooser = [](std::size_t) { return std::size_t{0}; };
  deps.storage = fakes.storage;
  deps.polmClient = fakes.polm;
  deps.unitsClient = fakes.units;
  deps.schedClient = std::make_shared<pull_testing::FakeSchedClient>();
  deps.clock = fakes.clock;
  Manager manager(std::move(deps), PushHarness::Settings());
  loop::StopSignal ctx;
  manager.StartLoop(ctx);
  auto drain = [&] {
    while (manager.LoopStep(false) == Manager::StepOutcome::Ran) {
    }
  };
  drain();
  EXPECT_TRUE(fakes.units->Take().empty());

  fakes.timers->Advance(std::chrono::minutes(1));
  drain();
  EXPECT_EQ(fakes.units->Take(), std::vector<std::string>{"c adding"});
  ASSERT_EQ(fakes.polm->patches.size(), 1u);
  ASSERT_EQ(fakes.storage->Apps().size(), 1u);
  EXPECT_EQ(fakes.storage->Apps()[0].Status, S::Completed);

  // Start-up revocation goes through the same steps.
  ASSERT_FALSE(manager.MarkAllApplicationsForRevoke());
  fakes.timers->Advance(std::chrono::minutes(1));
  drain();
  EXPECT_EQ(fakes.units->Take(), std::vector<std::string>{"c removing"});
  EXPECT_TRUE(fakes.storage->Apps().empty());
  manager.EndLoop();
}

}  // namespace
}  // namespace plovet::manager
