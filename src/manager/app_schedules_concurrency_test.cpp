#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A push that revokes schedules waits for a firing that holds the schedules' lock: the firing's
// progress (five minutes of exchanges, one every 30 s) keeps the loop's watchdog fed meanwhile, and
// only while the loop waits for it.
TEST(AppSchedulesConcurrencyTest, TheLoopWaitingForAFiringIsKeptAliveByTheFiringsProgress) {
  PushHarness h(std::make_shared<pushtest::FakeStorage>(), PushHarness::Settings(), std::chrono::seconds(90));
  const model::Application app = App("c", "p", "type.sched", S::Deployed);
  ASSERT_FALSE(h.storage->AddPolicy(Pol("p", "type.sched")));
  ASSERT_FALSE(h.storage->AddApplication(app));
  ASSERT_FALSE(h.storage->AddSchedule({"s1", app.ID, "c", "p", ""}));
  std::atomic<bool> revokerWaits = false;
  bool countedBeforeTheWait = true;
  h.scheduling->onTasks = [&] {
    countedBeforeTheWait = h.keepAlive->Counts();
    revokerWaits = true;
    // Until the loop stands behind this firing (a real-time limit, so that a fault fails the test).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!h.keepAlive->Counts() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 10; ++i) {
      h.timers->Advance(std::chrono::seconds(30));
      h.keepAlive->Progress();  // an exchange of the firing ended
    }
  };
  Error fired;
  Error revoked;
  loop::MonoTime start{};
  std::thread firing([&] { fired = h.manager->OnTime("s1"); });
  std::thread loopThread([&] {
    h.keepAlive->Claim();
    start = h.timers->Now();
    while (!revokerWaits) std::this_thread::yield();
    revoked = SchedulesProbe::Revoke(*h.manager, app);
    h.keepAlive->Release();
  });
  firing.join();
  loopThread.join();
  ASSERT_FALSE(fired) << fired.message();
  ASSERT_FALSE(revoked) << revoked.message();
  EXPECT_FALSE(countedBeforeTheWait) << "a firing's progress counts only while the loop waits for it";
  EXPECT_EQ(h.timers->Now() - start, std::chrono::minutes(5));
  EXPECT_LE(h.notifier->LongestGap(start, h.timers->Now()), std::chrono::seconds(30));
}

}  // namespace
}  // namespace plovet::manager
