#include <gtest/gtest.h>

#include <string>

#include "manager/manager.h"
#include "manager/push_fakes.h"

namespace plovet::manager {

struct SchedulesProbe {
  static Result<bool> TasksForAppExist(Manager& m, const model::Application& app) { return m.tasksForAppExist(app); }
};

namespace {

using pushtest::App;
using pushtest::PushHarness;
using S = model::ApplicationStatus;

TEST(TasksForAppExist, AnswersWhetherAnyTaskIsRecordedForTheApplication) {
  PushHarness h;
  model::Application withTask = App("c1", "p1", "type.sched", S::Deployed);
  model::Application without = App("c2", "p1", "type.sched", S::Deployed);
  ASSERT_FALSE(h.storage->AddTask({"t1", "s1", withTask.ID}));
  ASSERT_FALSE(h.storage->AddTask({"t2", "", "app-other"}));

  Result<bool> found = SchedulesProbe::TasksForAppExist(*h.manager, withTask);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);
  Result<bool> none = SchedulesProbe::TasksForAppExist(*h.manager, without);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);

  h.storage->FailOp("GetTasksForApp");
  Result<bool> failed = SchedulesProbe::TasksForAppExist(*h.manager, withTask);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "failed to get tasks for app app-c1 from storage: GetTasksForApp");
}

}  // namespace
}  // namespace plovet::manager
