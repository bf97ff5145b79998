// The scheduling client as the service assembles it (units gateway, router, scheduler service,
// local scheduler on the schedule tool stand-in) against the agent core stand-in over the real
// socket: schedules reach their executors and tasks reach the task manager fake.
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/scheduler/client.h"
#include "gateways/sim_stack.h"
#include "gateways/units/client.h"
#include "sched/client.h"
#include "sched/local_scheduler.h"
#include "sched/router.h"
#include "sched/scheduler_service_executor.h"
#include "sim/scheduler_service.h"
#include "sim/task_manager_service.h"
#include "sim/units_service.h"

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;

// Fires each day at 14:30. With the tool's clock held at 9:00 on 10 May 2024 and a zone offset of
// zero, the next run falls on the same day. Kept as text so that the tests can splice it into a
// unit's answer.
const std::string kDaily = R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":14,"minute":30}]}}})";

sim::Json Behaviour(int status, sim::Json body) { return sim::Json{{"status", status}, {"body", std::move(body)}}; }

class ClientSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stack_.ok());
    const std::string tool = dir_.File("kalvet");
    std::ofstream(tool) << "#!/bin/sh\nKALVET_SIM_NOW='10.05.2024 9:00:00' exec '" << KALVET_SIM_PATH
                        << "' --store '" << dir_.File("tasks.json") << "' \"$@\"\n";
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    // The zone lookup answers every name with offset zero, which keeps the expected times
    // independent of the machine's own time zone.
    local_ = NewLocalScheduler(
        log::Logger::Discard(), "127.0.0.1:8080/schedv1", dir_.File("plovet.yaml"), RunCommand,
        [](std::string_view) -> Result<std::shared_ptr<const TimeZone>> {
          return std::make_shared<const FixedZone>(0);
        },
        tool, "/usr/bin/plovet");
    // Scripting policies go to the scheduler service and every other type falls to the local
    // scheduler. The tests check both sides, to see that a schedule landed in one and not in the
    // other.
    auto router = std::make_shared<Router>();
    router->Executors[kScriptingPolicyType] = std::make_shared<SchedulerServiceExecutor>(
        std::make_shared<gateways::scheduler::Client>(gateways::scheduler::kSchedulerBasePath, stack_.transport()),
        "/api/plovet/v1");
    router->Default = local_;
    // The same mapping is given to the units gateway and to the client, because schedules are
    // fetched through the gateway while task requests walk the client's own copy.
    const config::PolicyMapping mapping = {{"policy.backup*", {{"/api/u1/v1", false}, {"/api/u2/v1", false}}},
                                           {kScriptingPolicyType, {{"/api/scripting/v1", false}}}};
    auto units = std::make_shared<gateways::units::Client>(stack_.transport(), log::Logger::Discard(), mapping,
                                                           "AGENT-1");
    // The scripting type is not among the scheduled patterns, yet its test can still call
    // PolicySchedule, which does not consult them.
    client_ = NewClient(stack_.transport(), units, "AGENT-1", router, logger_, mapping, {"policy.backup*"});
    units_ = stack_.sim().ServiceAs<sim::UnitsService>("componentUnits");
    tasks_ = stack_.sim().ServiceAs<sim::TaskManagerService>("task_manager");
    // A service under another name or type would give null here; stopping now is clearer than a
    // crash in the test body.
    ASSERT_NE(units_, nullptr);
    ASSERT_NE(tasks_, nullptr);
  }

  static model::Application App(const std::string& type) {
    model::Application app;
    app.ID = "app-1";
    app.ContextID = "ctx-1";
    app.PolicyID = "pol-1";
    app.PolicyType = type;
    return app;
  }
  static model::Policy Policy(const std::string& type) {
    model::Policy policy;
    policy.ID = "pol-1";
    policy.Type = type;
    policy.JSON = R"({"id":"pol-1","type":")" + type + R"("})";
    return policy;
  }
  // Sets what one unit answers for one action. SetBehaviour returns an error, so false means it
  // was accepted. A failed ASSERT leaves only this helper, and the test itself would go on.
  void Answer(const std::string& unit, const std::string& action, sim::Json behaviour) {
    auto parsed = UnitBehaviour(behaviour);
    ASSERT_FALSE(units_->SetBehaviour(unit, action, {parsed}));
  }
  // The function hides the type of the same name inside the class, so the type has to be written
  // with its sim:: prefix.
  static sim::UnitBehaviour UnitBehaviour(const sim::Json& json) { return *sim::UnitBehaviour::FromJson(json); }

  // Declared first and so destroyed last: the client and the local scheduler are gone before the
  // directory that holds their tool and store.
  testing::TempDir dir_;
  // The units start with no behaviour of their own, and task ids count up from 100, which is where
  // the "100" and "101" in the tests come from.
  testing::SimStack stack_{sim::Json{
      {"services",
       {{"componentUnits", {{"/api/u1/v1", sim::Json::object()}, {"/api/u2/v1", sim::Json::object()},
                            {"/api/scripting/v1", sim::Json::object()}}},
        {"task_manager", {{"firstId", 100}}}}}}};
  // Keeps the client's log in memory, for outcomes that show only there.
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "test");
  std::shared_ptr<LocalScheduler> local_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<sim::UnitsService> units_;
  std::shared_ptr<sim::TaskManagerService> tasks_;
};

TEST_F(ClientSimTest, TwoUnitsGiveTwoToolTasksInTheOrderOfTheMapping) {
  Answer("/api/u1/v1", "schedules", Behaviour(200, sim::Json::parse(R"({"schedules":[)" + kDaily + "]}")));
  Answer("/api/u2/v1", "schedules", Behaviour(200, sim::Json::parse(R"({"schedules":[)" + kDaily + "]}")));
  auto schedules = client_->PolicySchedule(App("policy.backup.machine"), Policy("policy.backup.machine"));
  ASSERT_TRUE(schedules.has_value()) << schedules.error().message();
  ASSERT_EQ(schedules->size(), 2u);
  auto report = local_->Dump();
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // The local scheduler's report lists a daily schedule as weekly, so that is the type to look
  // for.
  EXPECT_THAT(*report, HasSubstr((*schedules)[0].ID + " type=weekly"));
  EXPECT_THAT(*report, HasSubstr((*schedules)[1].ID + " type=weekly"));
  EXPECT_EQ((*schedules)[0].NextRunTime, "2024-05-10T14:30:00Z");

  // The prefix covers both backup units but not the scripting one, and the recorded order shows
  // that the first mapping entry was asked first.
  auto sent = stack_.RequestsUnder("/api/u");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/u1/v1/schedules");
  EXPECT_EQ(sent[1].path, "/api/u2/v1/schedules");

  // An Error converts to true when it is set, so EXPECT_FALSE means that the cancel succeeded. The
  // report is read again to see that the task has left the tool's store.
  EXPECT_FALSE(client_->PolicyCancelSchedule("policy.backup.machine", (*schedules)[0].ID));
  EXPECT_THAT(*local_->Dump(), ::testing::Not(HasSubstr((*schedules)[0].ID)));
}

TEST_F(ClientSimTest, ARefusalOfTheSecondUnitSchedulesNothing) {
  // This answer is valid, so the empty report at the end shows that it was held back until the
  // second unit had replied.
  Answer("/api/u1/v1", "schedules", Behaviour(200, sim::Json::parse(R"({"schedules":[)" + kDaily + "]}")));
  Answer("/api/u2/v1", "schedules", Behaviour(503, "busy"));
  auto schedules = client_->PolicySchedule(App("policy.backup.machine"), Policy("policy.backup.machine"));
  ASSERT_FALSE(schedules.has_value());
  // The part up to the comma is added by getSchedulesFromUnit; the rest is the units gateway's own
  // text, with the body, status and address of the refusing unit.
  EXPECT_EQ(schedules.error().message(),
            "failed to retrieve schedules from unit, schedules request is rejected busy (503) for policy "
            "policy.backup.machine(/api/u2/v1/schedules)");
  EXPECT_EQ(*local_->Dump(), "No tasks\n");
}

TEST_F(ClientSimTest, AScriptingAnswerBecomesOneJobWithItsFirstItem) {
  // The three items form one unit answer and so give one job, whose schedule is the first item as
  // it was sent.
  Answer("/api/scripting/v1", "schedules",
         Behaviour(200, sim::Json::parse(R"({"schedules":[{"cron":"0 1 * * *"},{"cron":"x"},{"other":3}]})")));
  auto schedules = client_->PolicySchedule(App(kScriptingPolicyType), Policy(kScriptingPolicyType));
  ASSERT_TRUE(schedules.has_value()) << schedules.error().message();
  ASSERT_EQ(schedules->size(), 1u);
  auto jobs = stack_.sim().ServiceAs<sim::SchedulerService>("scheduler")->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["id"], (*schedules)[0].ID);
  EXPECT_EQ(jobs[0]["schedule"], sim::Json::parse(R"({"cron":"0 1 * * *"})"));
  EXPECT_EQ(jobs[0]["event"]["receiver"], "/api/plovet/v1/sched");
  EXPECT_EQ(*local_->Dump(), "No tasks\n");
}

TEST_F(ClientSimTest, AFiredScheduleStartsTasksThatAreLaterPolledAndCancelled) {
  // The first definition has a time limit in plain seconds and a field the client does not know;
  // both are there to show what happens to a definition on its way to the task manager.
  Answer("/api/u1/v1", "tasks", Behaviour(200, sim::Json::parse(R"({"tasks":[
      {"task":{"uuid":"t-1","type":"backup","queue":"q","priority":"normal","execTimeout":"5400s","extra":1}},
      {"task":{"uuid":"t-2","type":"backup","queue":"q","priority":"normal","cancellable":true}}]})")));
  auto ids = client_->PolicySetTaskSchedule(App("policy.backup.machine"), Policy("policy.backup.machine"), "Host");
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::string>{"100", "101"}));

  auto asked = units_->Received("/api/u1/v1");
  ASSERT_EQ(asked.size(), 1u);
  auto request = sim::Json::parse(asked[0].body);
  EXPECT_EQ(request["startedByUser"], "BY_SCHEDULE");
  // The empty tag of a fired schedule is sent as a list with one empty text, not as an empty list.
  EXPECT_EQ(request["tags"], sim::Json::parse(R"([""])"));
  EXPECT_EQ(request["context"], sim::Json::parse(R"([{"id":"ctx-1","agentId":"AGENT-1","name":"Host"}])"));
  EXPECT_EQ(units_->Received("/api/u2/v1").size(), 1u) << "the first unit had tasks, so the second is asked";

  auto posted = tasks_->Posted();
  ASSERT_EQ(posted.size(), 2u);
  // Definitions are decoded and encoded again, not passed through: 5400 seconds is 90 minutes and
  // comes out as 1h30m0s, and the unknown field is dropped.
  EXPECT_EQ(posted[0]["execTimeout"], "1h30m0s");
  EXPECT_FALSE(posted[0].contains("extra"));

  ASSERT_TRUE(tasks_->SetState("101", "completed"));
  // Task 100 has not completed and 999 does not exist. Neither is an error; they are just missing
  // from the result.
  auto completed = client_->PolicyGetCompletedTasks({"100", "101", "999"});
  ASSERT_TRUE(completed.has_value()) << completed.error().message();
  EXPECT_EQ(*completed, (std::vector<std::string>{"101"}));

  EXPECT_FALSE(client_->PolicyCancelTask("100"));
  EXPECT_EQ(tasks_->Task("100")->value("state", ""), "cancelled");
  EXPECT_FALSE(client_->PolicyCancelTask("101")) << "a completed task answers 409";
  EXPECT_FALSE(client_->PolicyCancelTask("999")) << "an unknown task answers 404";
  // All three cancels return the same empty error, so the log is the only place where the 409 can
  // be told from the others.
  EXPECT_THAT(sink_->Text(), HasSubstr("[ltmCancel] Task Conflict (task already completed)"));
}

// No behaviour is set, so the first unit replies with no tasks. The call still succeeds with an
// empty list, and nothing reaches the second unit or the task manager.
TEST_F(ClientSimTest, AFirstUnitWithoutTasksEndsTheAsking) {
  auto ids = client_->PolicySetTaskUser(App("policy.backup.machine"), Policy("policy.backup.machine"), "t", "",
                                        "admin", "");
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(units_->Received("/api/u1/v1").size(), 1u);
  EXPECT_TRUE(units_->Received("/api/u2/v1").empty());
  EXPECT_TRUE(tasks_->Posted().empty());
}

TEST_F(ClientSimTest, AFailingPostKeepsTheTasksCreatedBefore) {
  Answer("/api/u1/v1", "tasks", Behaviour(200, sim::Json::parse(R"({"tasks":[
      {"task":{"uuid":"a","type":"backup","queue":"q","priority":"p"}},
      {"task":{"uuid":"b","type":"","queue":"q","priority":"p"}}]})")));
  auto ids = client_->PolicySetTaskUser(App("policy.backup.machine"), Policy("policy.backup.machine"), "", "alice",
                                        "admin", "");
  ASSERT_FALSE(ids.has_value());
  EXPECT_THAT(ids.error().message(), ::testing::StartsWith("POST /tasks is rejected "));
  // Checked before the pointer is used below; a null would mean that the error carries no list of
  // created tasks.
  ASSERT_NE(ids.error().As<CreatedTasks>(), nullptr);
  EXPECT_EQ(ids.error().As<CreatedTasks>()->IDs, (std::vector<std::string>{"100"}));
}

}  // namespace
}  // namespace plovet::sched
