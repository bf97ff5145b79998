#include "server/manager_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop/fake_timers.h"
#include "manager/fake_loop_steps.h"
#include "manager/fake_step_recorder.h"
#include "manager/fake_storage.h"

namespace plovet::server {
namespace {

// The start-up revocation (the agent left its tenant while the service waits for registration)
// changes every stored application before the loop runs: its push is recorded as the loop's are,
// because what follows a step's record (the application counts of the metrics page, the metrics
// file) would otherwise show the applications as they were before.
TEST(ManagerAdapterTest, TheStartUpRevocationsPushIsRecordedAsAStep) {
  auto steps = std::make_shared<manager::testing::FakeLoopSteps>();
  auto recorder = std::make_shared<manager::testing::FakeStepRecorder>();
  manager::ManagerDeps deps;
  deps.steps = steps;
  deps.logger = log::Logger::Discard();
  deps.timers = std::make_shared<loop::FakeTimers>();
  deps.recorder = recorder;
  deps.storage = std::make_shared<manager::pushtest::FakeStorage>();
  manager::ManagerSettings settings;
  settings.pullInterval = settings.pushInterval = settings.reportInterval = std::chrono::minutes(10);
  ManagerAdapter adapter(std::make_shared<manager::Manager>(deps, settings), [] { return Result<bool>(false); });

  ASSERT_FALSE(adapter.MarkAllApplicationsForRevoke());
  ASSERT_FALSE(adapter.DeployPolicyStateToUnits());
  EXPECT_EQ(steps->Take(), (std::vector<std::string>{"deploy"}));
  EXPECT_EQ(recorder->TakeEvents(), (std::vector<std::string>{"start push", "end push"}));
}

}  // namespace
}  // namespace plovet::server
