/*
 * Exercises how the manager creates and revokes an application's schedules, forgets completed
 * tasks and answers whether an application has tasks. Each test arranges rows and failures in the
 * harness's fakes, calls the manager through SchedulesProbe, then compares three traces: the calls
 * the fakes recorded, the rows left in storage and the log records. An Error is true when it holds
 * a failure, so ASSERT_FALSE around a call demands success. Expected lists are compared element by
 * element, which makes the order of calls and rows part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "manager/push_fakes.h"
#include "manager/schedules_probe.h"

namespace plovet::manager {

namespace {

using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using testing::RecordsWith;
using Calls = std::vector<std::string>;
using S = model::ApplicationStatus;

// Lists the tasks of all applications, so a row wrongly deleted from another application shows up
// too.
std::vector<std::string> TaskIDs(pushtest::FakeStorage& st) {
  std::vector<std::string> ids;
  for (const auto& t : st.Tasks()) ids.push_back(t.ID);
  return ids;
}
std::vector<std::string> ScheduleIDs(pushtest::FakeStorage& st) {
  std::vector<std::string> ids;
  for (const auto& s : st.Schedules()) ids.push_back(s.ID);
  return ids;
}

class AppSchedulesTest : public ::testing::Test {
 protected:
  // The application "c" of a scheduled type, stored deployed, with schedule s1 (tasks t1 t2 t3)
  // and s2 (task t4).
  void SeedTwoSchedules() {
    // The ASSERT macros return from the enclosing function on failure, which is why this helper
    // returns void.
    ASSERT_FALSE(h.storage->AddApplication(app));
    ASSERT_FALSE(h.storage->AddSchedule({"s1", app.ID, "c", "p", ""}));
    ASSERT_FALSE(h.storage->AddSchedule({"s2", app.ID, "c", "p", ""}));
    for (const char* id : {"t1", "t2", "t3"}) ASSERT_FALSE(h.storage->AddTask({id, "s1", app.ID}));
    ASSERT_FALSE(h.storage->AddTask({"t4", "s2", app.ID}));
    // Another application's rows are never touched.
    ASSERT_FALSE(h.storage->AddSchedule({"x1", "app-other", "other", "p", ""}));
    ASSERT_FALSE(h.storage->AddTask({"xt", "x1", "app-other"}));
  }
  // Counts in the current harness's sink, so replacing h starts the counts afresh.
  std::size_t Count(const std::string& msg) { return RecordsWith(*h.sink, msg).size(); }

  // Tests that run several scenarios assign a new harness here; app and policy are plain values
  // and carry over.
  PushHarness h;
  model::Application app = App("c", "p", "type.sched", S::Deployed);
  model::Policy policy = Pol("p", "type.sched");
};

// Pins the order within a revocation: a schedule is cancelled before its tasks, and both before
// the next schedule is begun.
TEST_F(AppSchedulesTest, RevocationCancelsEachScheduleWithItsTasksBeforeForgettingIt) {
  SeedTwoSchedules();
  ASSERT_FALSE(SchedulesProbe::Revoke(*h.manager, app));
  EXPECT_EQ(h.scheduling->Take(), (Calls{"cancel-schedule s1", "cancel-task t1", "cancel-task t2", "cancel-task t3",
                                         "cancel-schedule s2", "cancel-task t4"}));
  EXPECT_EQ(ScheduleIDs(*h.storage), Calls{"x1"});
  EXPECT_EQ(TaskIDs(*h.storage), Calls{"xt"});
  EXPECT_EQ(Count("Revoking schedules"), 2u);

  // Nothing left: success without asking the scheduling client.
  ASSERT_FALSE(SchedulesProbe::Revoke(*h.manager, app));
  // The earlier Take already handed over the first run's six calls, so an empty list means that
  // the second run made none.
  EXPECT_EQ(h.scheduling->Take(), Calls{});
}

TEST_F(AppSchedulesTest, TheFirstFailureEndsTheRevocationAndKeepsWhatIsLeft) {
  struct Case {
    std::string name;
    // Breaks a single step of the revocation in an already seeded harness.
    std::function<void(PushHarness&)> arrange;
    std::string error;
    std::string logged;
    // The calls made up to and including the one that failed; a failed storage step adds none of
    // its own.
    Calls calls;
    Calls schedulesLeft;
    Calls tasksLeft;
  };
  // The cases follow the revocation's own order of steps, so each gets one step further than the
  // one before. When t2 cannot be cancelled, t1 is already cancelled and its row gone, leaving t2,
  // t3, t4 and xt. Row s1 stays in every case because a schedule's row is deleted last: the next
  // revocation finds it again and goes on with the tasks still recorded.
  const std::vector<Case> cases = {
      {"schedules unreadable", [](auto& h) { h.storage->FailOp("GetSchedulesForApp"); },
       "Failed to get schedules/jobs err: GetSchedulesForApp", "Failed to get schedules/jobs for certain app", {},
       {"s1", "s2", "x1"}, {"t1", "t2", "t3", "t4", "xt"}},
      {"schedule not cancelled", [](auto& h) { h.scheduling->cancelErrors["s1"] = Error("scheduler down"); },
       "Failed to cancel schedule with id: s1 err: scheduler down", "Failed to cancel schedule",
       {"cancel-schedule s1"}, {"s1", "s2", "x1"},
       {"t1", "t2", "t3", "t4", "xt"}},
      {"tasks unreadable", [](auto& h) { h.storage->FailOp("GetTasksForSchedule"); },
       "Failed to get tasks from db: s1 err: GetTasksForSchedule", "failed to get tasks from db",
       {"cancel-schedule s1"}, {"s1", "s2", "x1"},
       {"t1", "t2", "t3", "t4", "xt"}},
      {"second task not cancelled", [](auto& h) { h.scheduling->cancelErrors["t2"] = Error("task manager down"); },
       "Failed to cancel task: t2 err: task manager down", "Failed to cancel task",
       {"cancel-schedule s1", "cancel-task t1", "cancel-task t2"}, {"s1", "s2", "x1"},
       {"t2", "t3", "t4", "xt"}},
      {"task row not deleted", [](auto& h) { h.storage->FailOp("DeleteTask"); },
       "Failed to delete task: t1 err: DeleteTask", "failed to delete task from db",
       {"cancel-schedule s1", "cancel-task t1"}, {"s1", "s2", "x1"},
       {"t1", "t2", "t3", "t4", "xt"}},
      // The three task rows go before the schedule row: the fourth write is the schedule's.
      {"schedule row not deleted", [](auto& h) { h.storage->CutWritesAfter(3); },
       "Failed to to delete record from storage: process killed before DeleteSchedule",
       "Failed to delete record from storage",
       {"cancel-schedule s1", "cancel-task t1", "cancel-task t2", "cancel-task t3"}, {"s1", "s2", "x1"}, {"t4", "xt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the rows, injected failures, recorded calls and log records of the previous case.
    h = PushHarness();
    SeedTwoSchedules();
    // Must come after seeding: the seeding writes would otherwise use up the three writes that the
    // last case allows.
    c.arrange(h);
    EXPECT_EQ(SchedulesProbe::Revoke(*h.manager, app).message(), c.error);
    EXPECT_EQ(Count(c.logged), 1u);
    EXPECT_EQ(ScheduleIDs(*h.storage), c.schedulesLeft);
    EXPECT_EQ(TaskIDs(*h.storage), c.tasksLeft);
    EXPECT_EQ(h.scheduling->Take(), c.calls);
  }
}

TEST_F(AppSchedulesTest, CreationValidatesWithTheUnitAndRecordsEverySchedule) {
  h.scheduling->schedulesPerApp = 2;
  ASSERT_FALSE(h.storage->AddApplication(App("c", "p", "type.sched", S::ToAdd)));
  ASSERT_FALSE(SchedulesProbe::Create(*h.manager, App("c", "p", "type.sched", S::ToAdd), policy));
  EXPECT_EQ(h.units->Take(), Calls{"c validate"});
  // With nothing recorded for the application beforehand, no cancellation precedes the scheduling.
  EXPECT_EQ(h.scheduling->Take(), Calls{"schedule c"});
  EXPECT_EQ(ScheduleIDs(*h.storage), (Calls{"c-s1", "c-s2"}));
  EXPECT_EQ(h.storage->Schedules()[0].ApplicationID, "app-c");
}

TEST_F(AppSchedulesTest, CreationFailures) {
  const model::Application toAdd = App("c", "p", "type.sched", S::ToAdd);
  {
    SCOPED_TRACE("the unit refuses the policy: nothing is scheduled or written");
    h = PushHarness();
    ASSERT_FALSE(h.storage->AddApplication(toAdd));
    const Error refused("policy invalid");
    h.units->validationErrors["c"] = refused;
    // Taken after the application is stored, so that only writes made by the creation itself would
    // change the count.
    const int writes = h.storage->Writes();
    Error err = SchedulesProbe::Create(*h.manager, toAdd, policy);
    // The unit's own error comes back, not a new one that merely quotes it.
    EXPECT_TRUE(err.Has(refused));
    EXPECT_EQ(h.scheduling->Take(), Calls{});
    EXPECT_EQ(h.storage->Writes(), writes);
    auto logged = RecordsWith(*h.sink, "Push: Validation with unit failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["policy_id"], "p");
    EXPECT_EQ(logged[0]["error"], "policy invalid");
  }
  {
    SCOPED_TRACE("scheduling fails: the application is stored as failed");
    h = PushHarness();
    ASSERT_FALSE(h.storage->AddApplication(toAdd));
    const Error down("no slot");
    h.scheduling->scheduleError = down;
    EXPECT_TRUE(SchedulesProbe::Create(*h.manager, toAdd, policy).Has(down));
    // The creation marks a copy as failed and stores that; the caller's toAdd keeps its status.
    EXPECT_EQ(h.storage->Apps()[0].Status, S::Error);
    EXPECT_EQ(Count("Failed to schedule policy"), 1u);
    EXPECT_TRUE(h.storage->Schedules().empty());

    // scheduleError is still set, so this second creation fails the same way but now cannot store
    // the failed status either. That is only logged, and the caller still gets the scheduling
    // error.
    h.storage->FailOp("UpdateApplication");
    EXPECT_TRUE(SchedulesProbe::Create(*h.manager, toAdd, policy).Has(down));
    EXPECT_EQ(Count("Push: Could not update application"), 1u);
  }
  {
    SCOPED_TRACE("a schedule that cannot be recorded is cancelled at once, and creation fails");
    h = PushHarness();
    h.scheduling->schedulesPerApp = 3;
    h.storage->CutWritesAfter(1);  // c-s1 is recorded, c-s2 and c-s3 are not
    h.scheduling->cancelErrors["c-s3"] = Error("scheduler down");
    // Recording goes on past the first failure, so c-s3 is attempted and cancelled as well. The
    // returned error names c-s2, the first schedule without a record; the failures for c-s3 appear
    // only in the log.
    Error err = SchedulesProbe::Create(*h.manager, toAdd, policy);
    EXPECT_EQ(err.message(), "could not save schedule c-s2: process killed before AddSchedule");
    EXPECT_EQ(h.scheduling->Take(), (Calls{"schedule c", "cancel-schedule c-s2", "cancel-schedule c-s3"}));
    // The schedule that was recorded is not undone: its row lets a later creation or revocation
    // cancel it.
    EXPECT_EQ(ScheduleIDs(*h.storage), Calls{"c-s1"});
    auto logged = RecordsWith(*h.sink, "Could not save schedule");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["sched_id"], "c-s3");
    EXPECT_EQ(Count("Failed to cancel schedule"), 1u);
  }
}

// A push cut short after the schedules were created but before the application was recorded as
// deployed leaves it waiting with schedules: creating anew cancels those first.
TEST_F(AppSchedulesTest, CreationCancelsSchedulesLeftByAnEarlierCreation) {
  ASSERT_FALSE(h.storage->AddApplication(App("c", "p", "type.sched", S::ToAdd)));
  // The fake's scheduling yields ids such as c-s1, so the name "left" tells the older schedule
  // apart from the new one.
  ASSERT_FALSE(h.storage->AddSchedule({"left", "app-c", "c", "p", ""}));
  ASSERT_FALSE(h.storage->AddTask({"lt", "left", "app-c"}));
  ASSERT_FALSE(SchedulesProbe::Create(*h.manager, App("c", "p", "type.sched", S::ToAdd), policy));
  EXPECT_EQ(h.scheduling->Take(), (Calls{"cancel-schedule left", "cancel-task lt", "schedule c"}));
  EXPECT_EQ(ScheduleIDs(*h.storage), Calls{"c-s1"});
  EXPECT_TRUE(h.storage->Tasks().empty());

  // When they cannot be cancelled, none is created beside them.
  ASSERT_FALSE(h.storage->AddSchedule({"left2", "app-c", "c", "p", ""}));
  // Storage now holds c-s1 from the creation above, then left2. The failure at c-s1 ends the
  // revocation before left2 is reached, and the creation returns before it asks for new schedules.
  h.scheduling->cancelErrors["c-s1"] = Error("scheduler down");
  EXPECT_EQ(SchedulesProbe::Create(*h.manager, App("c", "p", "type.sched", S::ToAdd), policy).message(),
            "Failed to cancel schedule with id: c-s1 err: scheduler down");
  EXPECT_EQ(h.scheduling->Take(), Calls{"cancel-schedule c-s1"});
  EXPECT_EQ(ScheduleIDs(*h.storage), (Calls{"c-s1", "left2"}));
}

TEST_F(AppSchedulesTest, CompletedTasksAreForgotten) {
  // No tasks: the scheduling client is still asked, with an empty list.
  ASSERT_FALSE(SchedulesProbe::Cleanup(*h.manager));
  // The recorded call lists the ids asked about after the question mark; here there are none.
  EXPECT_EQ(h.scheduling->Take(), Calls{"completed?"});

  for (const char* id : {"t1", "t2", "t3"}) ASSERT_FALSE(h.storage->AddTask({id, "s1", "app-c"}));
  // Only ids reported completed lose their rows, so t2 stays recorded and is asked about again
  // below.
  h.scheduling->completed = {"t1", "t3"};
  ASSERT_FALSE(SchedulesProbe::Cleanup(*h.manager));
  EXPECT_EQ(h.scheduling->Take(), Calls{"completed? t1 t2 t3"});
  EXPECT_EQ(TaskIDs(*h.storage), Calls{"t2"});
  // The first cleanup logged this message too, with an empty list, hence the last record.
  EXPECT_EQ(RecordsWith(*h.sink, "Clearing completed task ids").back()["tasks"], nlohmann::json({"t1", "t3"}));

  h.storage->FailOp("ListTasks");
  EXPECT_EQ(SchedulesProbe::Cleanup(*h.manager).message(), "failed to get tasks from db (ListTasks)");
  // Lifts the ListTasks failure, so that the next cleanup gets as far as the scheduling client.
  h.storage->Heal();
  h.scheduling->completedError = Error("task manager down");
  EXPECT_EQ(SchedulesProbe::Cleanup(*h.manager).message(),
            "failed to verify which of tasks are completed [t2] task manager down");
  h.scheduling->completedError = Error();
  h.scheduling->completed = {"t2"};
  // A row that cannot be deleted is logged and skipped, and the cleanup still succeeds; the task
  // stays recorded and can be tried again.
  h.storage->FailOp("DeleteTask");
  EXPECT_FALSE(SchedulesProbe::Cleanup(*h.manager));
  EXPECT_EQ(Count("failed to delete task fom db"), 1u);
}

TEST(TasksForAppExist, AnswersWhetherAnyTaskIsRecordedForTheApplication) {
  PushHarness h;
  model::Application withTask = App("c1", "p1", "type.sched", S::Deployed);
  model::Application without = App("c2", "p1", "type.sched", S::Deployed);
  ASSERT_FALSE(h.storage->AddTask({"t1", "s1", withTask.ID}));
  // A task of another application, without a schedule id: the answer depends on the application's
  // id alone.
  ASSERT_FALSE(h.storage->AddTask({"t2", "", "app-other"}));

  Result<bool> found = SchedulesProbe::TasksForAppExist(*h.manager, withTask);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);
  Result<bool> none = SchedulesProbe::TasksForAppExist(*h.manager, without);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);

  // Unreadable storage must give an error and not false, since false would tell the caller that no
  // tasks are recorded.
  h.storage->FailOp("GetTasksForApp");
  Result<bool> failed = SchedulesProbe::TasksForAppExist(*h.manager, withTask);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "failed to get tasks for app app-c1 from storage: GetTasksForApp");
}

}  // namespace
}  // namespace plovet::manager
