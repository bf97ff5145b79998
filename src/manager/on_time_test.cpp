/*
 * Drives Manager::OnTime through a harness of fakes and checks what a firing leaves behind:
 * started and recorded tasks, the stored next run time, log records, step events and a queued
 * report. Tests build a fresh Fired, which seeds a policy, an application and a schedule, then
 * alter a row or make a fake fail, fire, and read the traces. Because the harness belongs to that
 * Fired, no case sees the tasks or queued reports of another.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using testing::RecordsWith;
using Calls = std::vector<std::string>;
using S = model::ApplicationStatus;

// The deployed application "c" of a scheduled type with its schedule "s1".
struct Fired {
  Fired() {
    EXPECT_FALSE(h.storage->AddPolicy(Pol("p", "type.sched")));
    EXPECT_FALSE(h.storage->AddApplication(app));
    // OnTime finds the application by the policy and context IDs of this row. The seeded time
    // differs from the 2031-05-01T10:00:00Z that the fake scheduler gives, so a firing that left
    // the row alone would show.
    EXPECT_FALSE(h.storage->AddSchedule({"s1", app.ID, "c", "p", "2031-01-01T00:00:00Z"}));
    h.scheduling->taskIDs = {"t1", "t2"};
  }
  std::vector<model::Task> Tasks() { return h.storage->Tasks(); }
  std::string NextRunTime() { return h.storage->Schedules().at(0).NextRunTime; }
  // True when the firing left a report of the application queued.
  bool ReportQueued() {
    // The probe asks for a report too: with one already queued it is skipped, and the count of
    // these records rises, say from 0 to 1. The rise is compared, not the total, because earlier
    // firings may have logged the same text.
    const std::size_t before = RecordsWith(*h.sink, "RunAppNow skipped because it's scheduled already").size();
    h.manager->ReportAppNow("probe");
    return RecordsWith(*h.sink, "RunAppNow skipped because it's scheduled already").size() > before;
  }

  PushHarness h;
  model::Application app = App("c", "p", "type.sched", S::Deployed);
};

// The loop's pushes wait for the schedules' lock that a firing holds: the firing's exchanges must
// not pause while it holds the lock, and other threads' pauses go on.
TEST(OnTimeTest, AFiringsThreadMayNotPauseWhileItHoldsTheSchedulesLock) {
  Fired f;
  // Both flags start at the opposite of the expected value, so the test fails if the hook never
  // runs.
  bool bannedHere = false;
  bool bannedElsewhere = true;
  f.h.scheduling->onTasks = [&] {
    bannedHere = f.h.pauseBan->Banned();
    // The ban holds for the firing's thread alone, so it is queried from a second one as well; the
    // join comes before the captured flag is read.
    std::thread other([&] { bannedElsewhere = f.h.pauseBan->Banned(); });
    other.join();
  };
  ASSERT_FALSE(f.h.manager->OnTime("s1"));
  EXPECT_TRUE(bannedHere);
  EXPECT_FALSE(bannedElsewhere);
  EXPECT_FALSE(f.h.pauseBan->Banned()) << "lifted with the lock";
}

TEST(OnTimeTest, AFiringStartsTheTasksAndRecordsThemWithTheNextRunTime) {
  Fired f;
  ASSERT_FALSE(f.h.manager->OnTime("s1"));
  // The order is part of the check: the tasks are started first, and the scheduler is looked up
  // for the next run time afterwards.
  EXPECT_EQ(f.h.scheduling->Take(), (Calls{"tasks c machine-7", "scheduler type.sched"}));
  EXPECT_EQ(f.h.resource->forced, std::vector<bool>{false});
  EXPECT_EQ(f.Tasks(), (std::vector<model::Task>{{"t1", "s1", "app-c"}, {"t2", "s1", "app-c"}}));
  EXPECT_EQ(f.NextRunTime(), "2031-05-01T10:00:00Z");
  auto passed = RecordsWith(*f.h.sink, "sched: Policy passed to LTM for execution");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0]["task_id"], nlohmann::json({"t1", "t2"}));
  EXPECT_EQ(passed[0]["app_id"], "app-c");
  EXPECT_TRUE(f.ReportQueued());

  // A completed application runs too; a second firing while a report waits queues no second one
  // (the probe above was the first to find the queue full).
  model::Application completed = f.app;
  completed.Status = S::Completed;
  ASSERT_FALSE(f.h.storage->UpdateApplication(completed));
  f.h.scheduling->taskIDs = {"t3"};
  ASSERT_FALSE(f.h.manager->OnTime("s1"));
  // The two tasks of the first firing and t3: a firing adds to the recorded tasks and does not
  // replace them.
  EXPECT_EQ(f.Tasks().size(), 3u);
  EXPECT_EQ(RecordsWith(*f.h.sink, "RunAppNow skipped because it's scheduled already").size(), 2u);
}

TEST(OnTimeTest, AnApplicationThatMayNotRunSkipsTheFiringWithoutError) {
  for (S status : {S::ToUpdate, S::ToAdd, S::ToDelete, S::Error, S::ToUpdateAfterInstallation}) {
    SCOPED_TRACE(model::String(status));
    Fired f;
    model::Application waiting = f.app;
    waiting.Status = status;
    ASSERT_FALSE(f.h.storage->UpdateApplication(waiting));
    ASSERT_FALSE(f.h.manager->OnTime("s1"));
    EXPECT_EQ(f.h.scheduling->Take(), Calls{});
    EXPECT_TRUE(f.Tasks().empty());
    EXPECT_FALSE(f.ReportQueued());
    auto warned = RecordsWith(*f.h.sink, "sched: Possible synchronization issue. Unexpected application status");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["level"], "warn");
    EXPECT_EQ(warned[0]["app_status"], model::String(status));
    EXPECT_EQ(warned[0]["app"], waiting.String());
  }
}

TEST(OnTimeTest, NoNextRunTimeIsLoggedAndStoredEmpty) {
  Fired f;
  // Just the lookup of the next time fails. The tasks are started and recorded by then, so OnTime
  // logs the error, overwrites the seeded time and still succeeds.
  f.h.scheduling->scheduler->error = Error("no such job");
  ASSERT_FALSE(f.h.manager->OnTime("s1"));
  EXPECT_EQ(f.NextRunTime(), "");
  EXPECT_EQ(f.Tasks().size(), 2u);
  EXPECT_EQ(RecordsWith(*f.h.sink, "sched: Couldn't get next run time of schedule").size(), 1u);
}

TEST(OnTimeTest, FailuresEndTheFiringWithTheirTexts) {
  const std::string app = App("c", "p", "type.sched", S::Deployed).String();
  struct Case {
    std::string name;
    std::function<void(Fired&)> arrange;
    std::string id;
    std::string error;
    std::string logged;  // "" when nothing is logged at Error
    // Tells whether the start was requested, not whether it worked: it is true with 0 tasks
    // recorded when the scheduling client itself fails.
    bool tasksStarted;
    std::size_t tasksRecorded;
  };
  // Tasks recorded before a failure stay recorded: CutWritesAfter(1) lets t1 through and fails t2,
  // which leaves 1, while a failing schedule update comes after both and leaves 2.
  const std::vector<Case> cases = {
      {"unknown schedule", nullptr, "nope", "sched: couldn't get Schedule with passed ID nope, (entity not found)", "",
       false, 0},
      {"schedule without application",
       [](Fired& f) { ASSERT_FALSE(f.h.storage->AddSchedule({"s9", "app-x", "x", "p", ""})); }, "s9",
       "sched: couldn't get Application for corresponding Schedule s9, PolicyID: p, ContextID: x, (entity not found)",
       "", false, 0},
      {"policy unreadable", [](Fired& f) { f.h.storage->FailOp("GetPolicy"); }, "s1",
       "no policy for app " + app + " GetPolicy", "sched: Failed to get corresponding policy", false, 0},
      {"resource unknown", [](Fired& f) { f.h.resource->error = Error("resource service down"); }, "s1",
       "failed to get WKR resource: resource service down", "sched: Failed to get WKR resource", false, 0},
      {"tasks not started", [](Fired& f) { f.h.scheduling->taskError = Error("task manager down"); }, "s1",
       "failed to set task on execution " + app + " (task manager down)", "sched: Failed to set task into LTM", true,
       0},
      {"schedule not updated", [](Fired& f) { f.h.storage->FailOp("UpdateSchedule"); }, "s1",
       "failed to update schedule " + app + ", (ScheduleID: s1, ApplicationID: app-c, NextRunTime: " +
           "2031-05-01T10:00:00Z) (UpdateSchedule)",
       "sched: could not update schedule", true, 2},
      {"second task not recorded", [](Fired& f) { f.h.storage->CutWritesAfter(1); }, "s1",
       "failed to create task t2, for app " + app + ", (process killed before AddTask)",
       "sched: could not create task db object", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fired f;
    if (c.arrange) c.arrange(f);
    EXPECT_EQ(f.h.manager->OnTime(c.id).message(), c.error);
    // OnTime closes the step on failure too, with the same error that it returns.
    EXPECT_EQ(f.h.recorder->TakeEvents(), (std::vector<std::string>{"start scheduled_run", "end scheduled_run: " + c.error}));
    Calls calls = f.h.scheduling->Take();
    EXPECT_EQ(!calls.empty() && calls[0] == "tasks c machine-7", c.tasksStarted);
    EXPECT_EQ(f.Tasks().size(), c.tasksRecorded);
    if (!c.logged.empty()) {
      auto records = RecordsWith(*f.h.sink, c.logged);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]["level"], "error");
    }
    // The success record and the report come after the last step that can fail, so no failed
    // firing may leave either.
    EXPECT_TRUE(RecordsWith(*f.h.sink, "sched: Policy passed to LTM for execution").empty());
    EXPECT_FALSE(f.ReportQueued());
  }
}

}  // namespace
}  // namespace plovet::manager
