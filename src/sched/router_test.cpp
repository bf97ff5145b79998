/*
 * Checks the router's two paths with recording fakes: lookup by policy type, and the router's own
 * operations, which reach Default alone. The fixture is built anew for each test, so call lists
 * start empty. The last test uses a bare router without executors.
 */
#include "sched/router.h"

#include <gtest/gtest.h>

#include "sched/fake_scheduler.h"

namespace plovet::sched {
namespace {

struct RouterFixture : ::testing::Test {
  RouterFixture() {
    router.Executors[kScriptingPolicyType] = service;
    router.Default = local;
  }
  std::shared_ptr<FakeScheduler> service = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeScheduler> local = std::make_shared<FakeScheduler>();
  Router router;
};

TEST_F(RouterFixture, OnlyTheExactPolicyTypeReachesItsExecutor) {
  EXPECT_EQ(router.GetScheduler("policy.management.scripting"), service);
  // Near misses of the key, by a trailing space, an extra letter, a missing part or letter case,
  // must all fall through to Default.
  for (const char* other : {"policy.management.scripting ", "policy.management.scriptingX", "policy.management",
                            "POLICY.MANAGEMENT.SCRIPTING", "", "policy.backup.machine"}) {
    EXPECT_EQ(router.GetScheduler(other), local) << other;
  }
}

TEST_F(RouterFixture, ItsOwnOperationsGoToTheDefaultWhateverTheSchedule) {
  local->nextRunTime = "2025-01-01T00:00:00Z";
  local->cancelError = Error("tool failed");
  model::Application scripting;
  scripting.ID = "app";
  // This type has its own executor, yet Exec must still go to `local`.
  scripting.PolicyType = kScriptingPolicyType;

  EXPECT_EQ(router.Cancel("S1").message(), "tool failed");
  auto made = router.Exec(UniversalSchedule{"[{}]", 2}, "S2", scripting);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->ApplicationID, "app");
  EXPECT_EQ(*router.GetNextRunTime("S3"), "2025-01-01T00:00:00Z");

  EXPECT_EQ(local->Calls(), (std::vector<std::string>{"Cancel S1", "Exec S2", "GetNextRunTime S3"}));
  EXPECT_TRUE(service->Calls().empty());
}

TEST(RouterTest, WithoutDefaultEveryOperationFailsInsteadOfCrashing) {
  Router router;
  EXPECT_EQ(router.GetScheduler("x"), nullptr);
  // An Error converts to true when it holds a failure.
  EXPECT_TRUE(router.Cancel("S"));
  EXPECT_FALSE(router.Exec(UniversalSchedule{}, "S", model::Application{}).has_value());
  EXPECT_FALSE(router.GetNextRunTime("S").has_value());
}

}  // namespace
}  // namespace plovet::sched
