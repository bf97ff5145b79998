// The scheduling client's schedules: which types are scheduled, where their schedules go, and
// what a failure part way leaves.
#include <regex>

#include "sched/client_test_support.h"

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A schedule that passes the version 1 validation. Without its alarms the same daily type is
// rejected, as the invalid case further down shows.
const std::string kDaily7 = R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7}]}}})";

// Wraps a JSON array in the object a unit answers with. The argument is pasted unquoted, so it
// must itself be JSON; the tests expect exactly this text to reach the executor.
std::string Answer(const std::string& schedules) { return R"({"schedules": )" + schedules + "}"; }

TEST_F(ClientFixture, ScheduledTypesAreThoseTheFirstMatchingPatternNames) {
  // This line is logged while the fixture's constructor builds the client, before the test body
  // runs.
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Initialized Sched client","policies":["policy.backup.*","policy.type.b"])"));
  struct Case {
    std::string type;
    PolicyTemp temp;
  };
  // A pattern has to match the whole type: "policy.backup" lacks the dot that "policy.backup.*"
  // requires, and "policy.type.bb" has one letter too many for "policy.type.b". Types without a
  // match, the empty one included, are continuous.
  for (const Case& c : std::vector<Case>{{"policy.backup.machine", PolicyTemp::Scheduled},
                                         {"policy.backup", PolicyTemp::Continuous},
                                         {"policy.type.b", PolicyTemp::Scheduled},
                                         {"policy.type.bb", PolicyTemp::Continuous},
                                         {"", PolicyTemp::Continuous}}) {
    EXPECT_EQ(client_->PolicyGetTemp(c.type), c.temp) << c.type;
  }
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Policy is considered as scheduled","type":"policy.backup.machine")"));
  // The log line is written for scheduled types; a continuous type leaves no such trace.
  EXPECT_THAT(Logs(), Not(HasSubstr(R"("type":"policy.backup"})")));

  // A malformed pattern matches nothing, and the patterns after it still count.
  auto malformed = NewClient(transport_, units_, "A", router_, nullptr, {}, {"policy.[", "policy.*"});
  // The type is spelled like the malformed pattern, so the match can come from "policy.*" alone.
  // The next client has just the malformed pattern, and there even the identical text does not
  // match.
  EXPECT_EQ(malformed->PolicyGetTemp("policy.["), PolicyTemp::Scheduled);
  auto none = NewClient(transport_, units_, "A", router_, nullptr, {}, {"policy.["});
  EXPECT_EQ(none->PolicyGetTemp("policy.["), PolicyTemp::Continuous);
  EXPECT_EQ(String(PolicyTemp::Scheduled), "Scheduled");
  // A value outside the enumeration gets a fallback name.
  EXPECT_EQ(String(static_cast<PolicyTemp>(7)), "Unknown");
}

// With a router as scheduler, the scripting type leads to its registered executor and another type
// to the router's default.
TEST_F(ClientFixture, ExecutorsComeFromTheRouterOrAreTheSchedulerItself) {
  EXPECT_EQ(client_->GetSchedulerObject(kScriptingPolicyType), service_);
  EXPECT_EQ(client_->GetSchedulerObject("policy.backup.machine"), local_);
  EXPECT_EQ(client_->LocalScheduler(), router_);

  // A scheduler that is not a router serves as the executor itself, even for the scripting type.
  auto plain = NewClient(transport_, units_, "A", local_, nullptr, {}, {});
  EXPECT_EQ(plain->GetSchedulerObject(kScriptingPolicyType), local_);

  EXPECT_TRUE(client_->IsPolicyScheduledBuiltin(Policy()));
  EXPECT_FALSE(client_->IsPolicyScheduledCustom(Policy()));
  EXPECT_FALSE(client_->PolicyCompleteSchedule("S"));
}

// Two answers make two Exec calls and two records. The id given to the executor is the one in the
// returned record, which is what later lets a cancel find the schedule.
TEST_F(ClientFixture, EachUnitAnswerBecomesOneScheduleUnderAFreshUpperCaseId) {
  units_->schedules = std::vector<std::string>{Answer("[" + kDaily7 + "]"), Answer("[" + kDaily7 + "]")};
  auto schedules = client_->PolicySchedule(App(), Policy());
  ASSERT_TRUE(schedules.has_value()) << schedules.error().message();
  ASSERT_EQ(schedules->size(), 2u);
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // A or B. Lower-case letters do not match.
  const std::regex upperUuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match((*schedules)[0].ID, upperUuid)) << (*schedules)[0].ID;
  EXPECT_NE((*schedules)[0].ID, (*schedules)[1].ID);
  EXPECT_EQ(local_->Calls(), (std::vector<std::string>{"Exec " + (*schedules)[0].ID, "Exec " + (*schedules)[1].ID}));
  // The executor receives the array text as the unit wrote it, without the surrounding object,
  // together with version 1.
  EXPECT_EQ(local_->Executed()[0], (UniversalSchedule{"[" + kDaily7 + "]", 1}));
  // The record joins the new id with the application's own ids, and its next run time is the one
  // the executor reported.
  EXPECT_EQ((*schedules)[1], (model::Schedule{(*schedules)[1].ID, "app-1", "ctx-1", "pol-1", local_->nextRunTime}));
  // One entry: the units were asked once, with an empty tag, and both answers came from that one
  // request.
  EXPECT_EQ(units_->tags, (std::vector<std::string>{""}));
  EXPECT_TRUE(service_->Calls().empty());
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Just scheduled","policy":")" + App().String() +
                                R"(","schedule_id":")" + (*schedules)[1].ID + "\""));
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Received schedules from unit","schedules":"[)"));
}

// The entries are deliberately not valid schedules. For the scripting type they are passed on as
// they are, marked version 2, and judging them is left to the executor.
TEST_F(ClientFixture, ScriptingAnswersGoUnvalidatedToTheSchedulerService) {
  units_->schedules = std::vector<std::string>{Answer(R"([{"cron": "bad"}, 2, "three"])")};
  auto schedules = client_->PolicySchedule(App(kScriptingPolicyType), Policy(kScriptingPolicyType));
  ASSERT_TRUE(schedules.has_value()) << schedules.error().message();
  ASSERT_EQ(schedules->size(), 1u);
  ASSERT_EQ(service_->Executed().size(), 1u);
  EXPECT_EQ(service_->Executed()[0], (UniversalSchedule{R"([{"cron": "bad"}, 2, "three"])", 2}));
  EXPECT_TRUE(local_->Calls().empty());
}

// Two ways to end with an empty list and no error: the units give no answers, so no executor is
// called, or the executor is called and returns no schedule.
TEST_F(ClientFixture, NoAnswersAndAnswersWithNothingToScheduleMakeNoRecords) {
  units_->schedules = std::vector<std::string>{};
  auto none = client_->PolicySchedule(App(), Policy());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(local_->Calls().empty());

  service_->scheduleNothing = true;
  units_->schedules = std::vector<std::string>{Answer("[]")};
  auto nothing = client_->PolicySchedule(App(kScriptingPolicyType), Policy(kScriptingPolicyType));
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());
  // The executor was asked even for an empty array; it is its reply that leaves no record.
  EXPECT_EQ(service_->Calls().size(), 1u);
}

// Working in two passes keeps a bad answer from leaving some schedules made and others not.
TEST_F(ClientFixture, AnswersAreAllReadAndCheckedBeforeAnythingIsScheduled) {
  struct Case {
    const char* name;
    Result<std::vector<std::string>> answers;
    std::string error;
    std::string log;
  };
  const std::string good = Answer("[" + kDaily7 + "]");
  const std::string invalid = Answer(R"([{"type":"daily"}])");
  // Where a bad answer appears, a good one stands before it. A client that scheduled while still
  // reading would already have called the executor for that one.
  std::vector<Case> cases = {
      {"units fail", Fail(Error("schedules request is rejected x (500) for policy p(/api/u2/schedules)")),
       "failed to retrieve schedules from unit, schedules request is rejected x (500) for policy p(/api/u2/schedules)",
       R"("msg":"schedv1: Failed to retrieve schedules from unit","app_id":"app-1","policy_id":"pol-1","error":)"},
      {"answer not an object", std::vector<std::string>{good, "[1]"},
       "failed to unmarshal schedule: json: cannot unmarshal array into Go value of type UniversalSchedule",
       R"("msg":"schedv1: Failed to unmarshal schedule","app_id":"app-1","policy_id":"pol-1")"},
      {"invalid version 1", std::vector<std::string>{good, invalid},
       "failed to unmarshal schedules " + invalid + ", validation of Schedule failed",
       R"("msg":"schedv1: invalid schedule from unit","error":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh executor and log per case, so that an earlier case cannot satisfy or spoil the
    // checks of a later one.
    auto local = std::make_shared<FakeScheduler>();
    auto sink = std::make_shared<log::MemorySink>();
    auto client = NewClient(transport_, units_, "A", local,
                            std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "t"),
                            {}, {});
    units_->schedules = c.answers;
    auto made = client->PolicySchedule(App(), Policy());
    ASSERT_FALSE(made.has_value());
    EXPECT_THAT(made.error().message(), ::testing::StartsWith(c.error));
    EXPECT_THAT(sink->Text(), HasSubstr(c.log));
    // Logged on top of the specific line for each of these failures, this time with the whole
    // application.
    EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"schedv1: Failed to get schedules from unit","app":")" +
                                        App().String() + "\""));
    EXPECT_TRUE(local->Calls().empty()) << "nothing is scheduled before every answer is read and valid";
  }
}

TEST_F(ClientFixture, AFailureAfterAScheduleWasMadeLeavesItWithItsExecutor) {
  // The first answer is scheduled; the second one's executor fails: nothing is cancelled.
  auto flaky = std::make_shared<FakeScheduler>();
  units_->schedules = std::vector<std::string>{Answer("[" + kDaily7 + "]"), Answer("[" + kDaily7 + "]")};
  // Passes calls on to the inner fake but fails the second Exec before it gets there, so the inner
  // fake records just what was really scheduled.
  struct SecondFails final : SchedulerObject {
    std::shared_ptr<FakeScheduler> inner;
    int calls = 0;
    Error Cancel(const std::string& id) override { return inner->Cancel(id); }
    Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& s, const std::string& id,
                                                const model::Application& a) override {
      if (++calls == 2) return Fail(Error("second failed"));
      return inner->Exec(s, id, a);
    }
    Result<std::string> GetNextRunTime(const std::string& id) override { return inner->GetNextRunTime(id); }
  };
  auto executor = std::make_shared<SecondFails>();
  executor->inner = flaky;
  auto client = NewClient(transport_, units_, "A", executor, logger_, {}, {});
  auto made = client->PolicySchedule(App(), Policy());
  ASSERT_FALSE(made.has_value());
  // The executor's message is kept at the end, behind the application it concerns.
  EXPECT_EQ(made.error().message(), "failed to set schedules for execution for app " + App().String() + ": second failed");
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Failed to exec schedules","error":"second failed")"));
  // That line belongs to the gathering of answers; its absence shows the failure came in the
  // scheduling pass.
  EXPECT_THAT(Logs(), Not(HasSubstr("schedv1: Failed to get schedules from unit")));
  // One call, and it is an Exec. Had the client undone the first schedule, a Cancel would have
  // been recorded too.
  ASSERT_EQ(flaky->Calls().size(), 1u);
  EXPECT_THAT(flaky->Calls()[0], ::testing::StartsWith("Exec "));
}

// The policy type alone picks the executor, so a schedule must be cancelled under the type it was
// made with. The executor's error is returned unchanged.
TEST_F(ClientFixture, CancellingAScheduleReachesTheExecutorOfItsType) {
  service_->cancelError = Error("job gone wrong");
  EXPECT_EQ(client_->PolicyCancelSchedule(kScriptingPolicyType, "S-1").message(), "job gone wrong");
  EXPECT_FALSE(client_->PolicyCancelSchedule("policy.backup.machine", "S-2"));
  // Each fake has seen its own id and not the other's.
  EXPECT_EQ(service_->Calls(), (std::vector<std::string>{"Cancel S-1"}));
  EXPECT_EQ(local_->Calls(), (std::vector<std::string>{"Cancel S-2"}));
}

}  // namespace
}  // namespace plovet::sched
