// The router and the scheduler-service executor are shared by the manager's loop and the
// schedule callback handler without locks: many schedules made, read and cancelled at once
// through one executor and one transport.
#include <thread>

#include <gtest/gtest.h>

#include "gateways/scheduler/client.h"
#include "gateways/sim_stack.h"
#include "sched/router.h"
#include "sched/scheduler_service_executor.h"
#include "sim/scheduler_service.h"

namespace plovet::sched {
namespace {

TEST(SchedulerServiceConcurrencyTest, SchedulesMadeAtOnceThroughTheRouterAllArrive) {
  testing::SimStack stack(sim::Json{{"services", {{"scheduler", {{"nextRunTime", "2031-01-01T00:00:00Z"}}}}}});
  ASSERT_TRUE(stack.ok());
  Router router;
  // The executor is registered before the threads start, so they only look it up and the map is
  // not changed while it is shared.
  router.Executors[kScriptingPolicyType] = std::make_shared<SchedulerServiceExecutor>(
      std::make_shared<gateways::scheduler::Client>(gateways::scheduler::kSchedulerBasePath, stack.transport()),
      "/api/x");
  model::Application app;
  app.ID = "app";
  app.PolicyType = kScriptingPolicyType;

  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  // Sized up front with one list per thread, so each thread writes to its own element and no lock
  // is needed. The lists are read after the joins.
  std::vector<std::vector<std::string>> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto executor = router.GetScheduler(kScriptingPolicyType);
      for (int i = 0; i < kEach; ++i) {
        // Thread and index together make each id unique; the service refuses an id that already
        // exists.
        const std::string id = "S-" + std::to_string(t) + "-" + std::to_string(i);
        auto made = executor->Exec(UniversalSchedule{"[{}]", 2}, id, app);
        if (!made || !made->has_value() || (*made)->ID != id) failures[t].push_back("exec " + id);
        auto next = executor->GetNextRunTime(id);
        if (!next || *next != "2031-01-01T00:00:00Z") failures[t].push_back("next " + id);
        // Cancel returns an Error that is true on failure. Odd indexes are cancelled, 1, 3, 5 and
        // 7 of each eight.
        if (i % 2 == 1 && executor->Cancel(id)) failures[t].push_back("cancel " + id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The message is built only when the expectation fails, so front() is not called on an empty
  // list.
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  auto fake = stack.sim().ServiceAs<sim::SchedulerService>("scheduler");
  ASSERT_NE(fake, nullptr);
  // 4 threads times 8 schedules, half of them cancelled, leaves 16 jobs.
  EXPECT_EQ(fake->Jobs().size(), static_cast<size_t>(kThreads * kEach / 2));
}

}  // namespace
}  // namespace plovet::sched
