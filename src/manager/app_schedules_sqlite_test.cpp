#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/push_fakes.h"
#include "manager/schedules_probe.h"
#include "storage/migrate.h"

namespace plovet::manager {
namespace {

using pushtest::PushHarness;
using Calls = std::vector<std::string>;
using S = model::ApplicationStatus;

model::Application Scheduled(const std::string& ctx) {
  auto app = model::NewApplicationFromJSON(R"({"id":"app-)" + ctx + R"(","context":{"id":")" + ctx +
                                           R"(","type":"machine"},"policy":{"id":"p","type":"type.sched"},)"
                                           R"("enabled":true,"sequenceId":3})");
  EXPECT_TRUE(app.has_value());
  app->Status = S::ToAdd;
  return *app;
}

// A manager on the real database with fakes for the scheduling client, the units and the resource.
struct SqliteSchedules {
  SqliteSchedules() {
    auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
    EXPECT_TRUE(db.has_value()) << db.error().message();
    st = *db;
    h.scheduling->scheduledTypes = {"type.sched"};
    ManagerDeps deps;
    deps.steps = h.steps;
    deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
    deps.timers = h.timers;
    deps.storage = st;
    deps.polmClient = h.polm;
    deps.unitsClient = h.units;
    deps.schedClient = h.scheduling;
    deps.wkrClient = h.resource;
    deps.clock = h.clock;
    manager = std::make_unique<Manager>(std::move(deps), PushHarness::Settings());
    auto policy = model::NewPolicyFromJSON(R"({"id":"p","type":"type.sched","enabled":true})");
    EXPECT_TRUE(policy.has_value());
    EXPECT_FALSE(st->AddPolicy(*policy));
  }
  Calls ScheduleIDs() {
    Calls ids;
    for (const auto& s : st->ListSchedules().value_or(std::vector<model::Schedule>{})) ids.push_back(s.ID);
    return ids;
  }
  std::vector<model::Task> Tasks() { return st->ListTasks().value_or(std::vector<model::Task>{}); }
  S StatusOf(const std::string& ctx) { return st->FindApplication("p", ctx).value_or(model::Application{}).Status; }

  plovet::testing::TempDir dir;
  std::shared_ptr<storage::Storage> st;
  PushHarness h;
  std::unique_ptr<Manager> manager;
};

// The rows of the schedules and tasks tables through a scheduled application's life: its schedules
// created by a push, a firing's tasks, completed tasks forgotten, and everything cancelled and
// forgotten when it is revoked.
TEST(AppSchedulesSqliteTest, SchedulesAndTasksRowsFollowTheApplication) {
  SqliteSchedules s;
  ASSERT_FALSE(s.st->AddApplication(Scheduled("c")));
  ASSERT_FALSE(s.manager->DeployPolicyStateToUnits());
  EXPECT_EQ(s.StatusOf("c"), S::Deployed);
  EXPECT_EQ(s.ScheduleIDs(), Calls{"c-s1"});
  EXPECT_EQ(s.st->GetSchedule("c-s1")->ApplicationID, "app-c");

  s.h.scheduling->taskIDs = {"t1", "t2"};
  ASSERT_FALSE(s.manager->OnTime("c-s1"));
  EXPECT_EQ(s.Tasks(), (std::vector<model::Task>{{"t1", "c-s1", "app-c"}, {"t2", "c-s1", "app-c"}}));
  EXPECT_EQ(s.st->GetSchedule("c-s1")->NextRunTime, "2031-05-01T10:00:00Z");
  EXPECT_EQ(*SchedulesProbe::TasksForAppExist(*s.manager, Scheduled("c")), true);

  s.h.scheduling->completed = {"t1"};
  ASSERT_FALSE(SchedulesProbe::Cleanup(*s.manager));
  EXPECT_EQ(s.Tasks(), (std::vector<model::Task>{{"t2", "c-s1", "app-c"}}));
  s.h.scheduling->Take();

  model::Application dropped = *s.st->FindApplication("p", "c");
  dropped.TravelToRevokeStatus();
  ASSERT_FALSE(s.st->UpdateApplication(dropped));
  ASSERT_FALSE(s.manager->DeployPolicyStateToUnits());
  EXPECT_EQ(s.h.scheduling->Take(), (Calls{"cancel-schedule c-s1", "cancel-task t2"}));
  EXPECT_TRUE(s.ScheduleIDs().empty());
  EXPECT_TRUE(s.Tasks().empty());
  EXPECT_FALSE(s.st->FindApplication("p", "c").has_value());
}

// A push cut short after creating the schedules leaves the application waiting with its schedule
// rows. Whether the next push creates them again or drops the never-deployed application, the
// first set is cancelled: nothing else would ever cancel it.
TEST(AppSchedulesSqliteTest, SchedulesLeftByAPushCutShortAreCancelledByTheNextPush) {
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "added again");
    SqliteSchedules s;
    ASSERT_FALSE(s.st->AddApplication(Scheduled("c")));
    ASSERT_FALSE(SchedulesProbe::Create(*s.manager, Scheduled("c"), *s.st->GetPolicy("p")));
    ASSERT_EQ(s.StatusOf("c"), S::ToAdd);
    ASSERT_EQ(s.ScheduleIDs(), Calls{"c-s1"});
    s.h.scheduling->Take();
    if (dropped) {
      model::Application app = *s.st->FindApplication("p", "c");
      app.TravelToRevokeStatus();
      ASSERT_EQ(app.Status, S::ToRemoveWithoutRevokation);
      ASSERT_FALSE(s.st->UpdateApplication(app));
    }

    ASSERT_FALSE(s.manager->DeployPolicyStateToUnits());
    if (dropped) {
      EXPECT_EQ(s.h.scheduling->Take(), Calls{"cancel-schedule c-s1"});
      EXPECT_TRUE(s.ScheduleIDs().empty());
      EXPECT_FALSE(s.st->FindApplication("p", "c").has_value());
    } else {
      EXPECT_EQ(s.h.scheduling->Take(), (Calls{"cancel-schedule c-s1", "schedule c"}));
      EXPECT_EQ(s.ScheduleIDs(), Calls{"c-s2"});
      EXPECT_EQ(s.StatusOf("c"), S::Deployed);
    }
  }
}

}  // namespace
}  // namespace plovet::manager
