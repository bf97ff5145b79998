#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "manager/push_fakes.h"
#include "manager/schedules_probe.h"

namespace plovet::manager {
namespace {

using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using S = model::ApplicationStatus;

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A schedule that fires while it is being revoked: whichever comes first, no task is left
// recorded, and every task that the firing started is cancelled.
TEST(AppSchedulesConcurrencyTest, AFiringNeverLeavesTasksBehindARevocation) {
  int firedFirst = 0;
  for (int round = 0; round < 200; ++round) {
    PushHarness h;
    const model::Application app = App("c", "p", "type.sched", S::Deployed);
    ASSERT_FALSE(h.storage->AddPolicy(Pol("p", "type.sched")));
    ASSERT_FALSE(h.storage->AddApplication(app));
    ASSERT_FALSE(h.storage->AddSchedule({"s1", app.ID, "c", "p", ""}));
    h.scheduling->taskIDs = {"t1", "t2"};

    Error fired;
    Error revoked;
    std::thread firing([&] { fired = h.manager->OnTime("s1"); });
    std::thread revoking([&] { revoked = SchedulesProbe::Revoke(*h.manager, app); });
    firing.join();
    revoking.join();

    ASSERT_FALSE(revoked) << revoked.message();
    EXPECT_TRUE(h.storage->Tasks().empty()) << "round " << round;
    EXPECT_TRUE(h.storage->Schedules().empty());
    const std::vector<std::string> calls = h.scheduling->Take();
    if (!fired) {
      ++firedFirst;
      EXPECT_TRUE(Has(calls, "cancel-task t1") && Has(calls, "cancel-task t2")) << "round " << round;
    } else {
      EXPECT_EQ(fired.message(), "sched: couldn't get Schedule with passed ID s1, (entity not found)");
      EXPECT_FALSE(Has(calls, "tasks c machine-7"));
    }
  }
  // Both orders are legitimate; the count only shows which ones this run saw.
  RecordProperty("fired_first", firedFirst);
}

}  // namespace
}  // namespace plovet::manager
