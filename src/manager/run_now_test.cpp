/*
 * Drives the manager's run-now operation through a harness of fakes and checks what reaches the
 * unit, the scheduler, the stored rows and the log. The cases follow two paths: a continuous
 * policy, or one with custom schedules, is deployed per context and then run with a single call,
 * while a policy on built-in schedules has its tasks started or cancelled one application at a
 * time. The helpers of the fixture fill the fake POLM list and the fake storage separately, and
 * the pull at the start of a run brings the two together. The failure tables rebuild storage and
 * harness for each case and compare whole error texts, so a reworded message shows up here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateways/units/errors.h"
#include "manager/pull_test_support.h"
#include "manager/run_now_fakes.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using pull_testing::AppDoc;
using pull_testing::PolicyDoc;
using runtest::RunHarness;
using testing::RecordsWith;
using Strings = std::vector<std::string>;

// What a unit's refusal of a deployment looks like when it reaches the manager.
Error Rejected() {
  // The outer error carries the text with the uri, which is what the run quotes back; the wrapped
  // cause carries the rejection kind. A plain Error with the same words would not be recorded as
  // ErrPolicyRejected on the application.
  return Error::Wrap("deploy error. Policy was rejected by unit, Response: bad. uri: /api/unit/deployment",
                     gateways::units::NewPolicyRejected(Error("deploy error. Policy was rejected by unit, Response: bad")));
}

// The defaults ask for a start in both contexts, so a test spells out just what differs. The
// fields are filled by position, so a reordering of runNowParams would silently swap these
// strings.
runNowParams Request(std::string state = "running", Strings contexts = {"c1", "c2"}) {
  return runNowParams{"P", std::move(contexts), "tag-1", std::move(state), "arg-1", "alice", "alice@corp"};
}

// The fixture's helpers are public: the tables of cases set up through them.
class RunNowTest : public ::testing::Test {
 public:
  // POLM knows an enabled P from the outset; a test adds the applications itself. This fills the
  // first harness only, so a test that replaces the harness has to give it P again.
  RunNowTest() : h(storage) { h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P"})}}; }

  // POLM lists the application of P for the context.
  void Listed(const std::string& context, bool enabled = true) {
    // The ID is derived from the context, c1 giving app-c1, and Stored builds the same one. That
    // makes the listed and the stored application the same application to the pull, and lets the
    // expected texts name IDs directly.
    h.polm->apps.push_back(pull_testing::App(AppDoc{"app-" + context, context, "P", "policy.backup", enabled}));
  }
  // The application is stored, as a pull and a push left it.
  void Stored(const std::string& context, ApplicationStatus status = ApplicationStatus::Completed) {
    // Several applications may be stored in one test, so the shared policy is added with the first
    // of them and skipped afterwards.
    if (!storage->HasPolicy("P")) {
      ASSERT_FALSE(storage->AddPolicy(pull_testing::Pol(PolicyDoc{"P"})));
    }
    // An ASSERT in a void helper leaves the helper, not the test that called it, so a failed
    // insertion is reported while the test goes on.
    ASSERT_FALSE(storage->AddApplication(pull_testing::App(AppDoc{"app-" + context, context, "P"}, status, true)));
  }
  // Gives a copy of the first row with this context, whatever its policy, so it has to be called
  // again after a run to see a new status. It is empty when there is no such row, which is why
  // some tests assert it before reading through it.
  std::optional<model::Application> Row(const std::string& context) {
    for (const auto& a : storage->Apps()) {
      if (a.ContextID == context) return a;
    }
    return std::nullopt;
  }
  // Renders each task as ID/schedule/application. A task started by a run has no schedule, so the
  // middle is empty: t1//app-c1, against old/sched-1/app-c2 for one that belongs to a schedule.
  Strings TaskRows() {
    Strings out;
    for (const auto& t : storage->Tasks()) out.push_back(t.ID + "/" + t.ScheduleID + "/" + t.ApplicationID);
    return out;
  }
  // Without this call the harness reports a continuous policy. It acts on the current harness, so
  // it must follow any replacement of h.
  void BuiltinScheduled() { h.sched->temp = sched::PolicyTemp::Scheduled; }

  // Must stay declared before h: members are initialised in the order of their declaration, and
  // the constructor hands this storage to the harness.
  std::shared_ptr<pushtest::FakeStorage> storage = std::make_shared<pushtest::FakeStorage>();
  RunHarness h;
};

TEST_F(RunNowTest, AContinuousPolicyIsDeployedToEachContextAndThenRunOnceForAll) {
  Listed("c1");             // new
  Listed("c2");             // stored and reported already
  Listed("c3", false);      // disabled in POLM
  Listed("c4");             // not requested
  Stored("c2");
  Stored("c3", ApplicationStatus::Deployed);
  Stored("c4");

  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the run
  // succeeded.
  ASSERT_FALSE(h.Run(Request("running", {"c1", "c2", "c3"})));

  // Three contexts were requested, yet the run names two: c3 is disabled, so it is neither
  // deployed nor put in the list. Both deployments come before the one run call.
  EXPECT_EQ(h.units->calls, (Strings{"deploy c1 deployed", "deploy c2 deployed",
                                     "run P [c1,c2] tag-1 running arg-1 alice alice@corp"}));
  for (const char* context : {"c1", "c2"}) {
    SCOPED_TRACE(context);
    ASSERT_TRUE(Row(context));
    EXPECT_EQ(Row(context)->Status, ApplicationStatus::Deployed);
    EXPECT_TRUE(Row(context)->EverDeployed);
  }
  // The disabled one is left to the push to revoke.
  EXPECT_EQ(Row("c3")->Status, ApplicationStatus::ToDelete);
  EXPECT_EQ(Row("c4")->Status, ApplicationStatus::Completed) << "the contexts not asked for are left alone";
  // The continuous path leaves the scheduler alone; the unit itself is told to run.
  EXPECT_TRUE(h.sched->calls.empty());
  EXPECT_TRUE(h.ReportRequested());

  auto started = RecordsWith(*h.sink, "Started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["level"], "info");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"proc", "RunNow"},
                                                                                  {"param.policy_id", "P"},
                                                                                  {"param.state", "running"},
                                                                                  {"param.arg", "arg-1"},
                                                                                  {"param.session_name", "alice"},
                                                                                  {"param.session_login", "alice@corp"}}) {
    EXPECT_EQ(started[0].value(key, ""), value) << key;
  }
  auto kind = RecordsWith(*h.sink, "Policy Schedule Type");
  ASSERT_EQ(kind.size(), 1u);
  EXPECT_EQ(kind[0]["type"], "Continuous");
  EXPECT_EQ(kind[0]["proc"], "RunNow");
  ASSERT_EQ(RecordsWith(*h.sink, "Successfully completed").size(), 1u);
  EXPECT_EQ(RecordsWith(*h.sink, "Successfully completed")[0]["param.policy_id"], "P");
}

// Custom schedules take the continuous path even though the log still gives the type as Scheduled.
// The state is handed to the unit as it came, so "stopped" causes a deployment and a run call and
// no cancelled task.
TEST_F(RunNowTest, APolicyWithCustomSchedulesRunsLikeAContinuousOne) {
  BuiltinScheduled();
  h.sched->custom = true;
  Listed("c1");

  ASSERT_FALSE(h.Run(Request("stopped", {"c1"})));

  EXPECT_EQ(h.units->calls, (Strings{"deploy c1 deployed", "run P [c1] tag-1 stopped arg-1 alice alice@corp"}));
  EXPECT_TRUE(h.sched->calls.empty());
  EXPECT_EQ(RecordsWith(*h.sink, "Policy Schedule Type")[0]["type"], "Scheduled");
}

// One row of the table below: what to break, the whole error text expected, and the unit calls
// made up to the failure, which show how far the run got.
struct FailureCase {
  std::string name;
  // Called after P, c1 and c2 are listed, so a case can take away or change those defaults as well
  // as add to them.
  std::function<void(RunNowTest&, RunHarness&)> setup;
  std::string want;
  Strings unitCalls;
};

// The first failure ends the run. When c1 is rejected, c2 is not tried; when c2 fails, both
// deployments were attempted but the run call is not made.
TEST_F(RunNowTest, FailuresOfAContinuousRunEndItWithTheirTexts) {
  const Strings none;
  const std::vector<FailureCase> cases = {
      {"POLM cannot give the policy",
       [](auto&, RunHarness& h) { h.polm->policiesError = Error("got 503 from POLM"); },
       "couldn't update fetch or update policy P (fetchOrUpdatePolicy: failed to fetch policy from POLM: got 503 "
       "from POLM)",
       none},
      {"POLM no longer has the policy", [](auto&, RunHarness& h) { h.polm->policies.clear(); },
       "couldn't update fetch or update policy P (fetchOrUpdatePolicy: Policy isn't present in POLM: P)", none},
      {"policy disabled and not stored",
       [](auto&, RunHarness& h) { h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P", "policy.backup", false})}}; },
       "couldn't update fetch or update policy P (policy is disabled)", none},
      {"applications cannot be listed", [](auto&, RunHarness& h) { h.polm->listError = Error("got 500"); },
       "couldn't get difference for policy P [[c1 c2]]: failed to fetch centralized applications: got 500", none},
      {"difference cannot be applied",
       [](RunNowTest& t, RunHarness& h) {
         // c2 was listed last, so this removes it from POLM. Being stored and requested, it then
         // counts as removed, and the failing UpdateApplication surfaces under "failed to remove
         // apps".
         h.polm->apps.pop_back();  // POLM dropped the stored c2
         t.Stored("c2");
         t.storage->FailOp("UpdateApplication");
       },
       "couldn't toAdd, toRemove, toUpdate apps, policy P (failed to remove apps: could not update application "
       "\"app-c2\" on local storage: UpdateApplication)",
       none},
      {"an application cannot be stored by the pull",
       [](RunNowTest& t, auto&) { t.storage->CutWritesAfter(2); },  // the policy and c1 are stored, c2 is not
       "running app app-c2 failed (it could not be stored locally)", none},
      {"unit rejects the first deployment",
       [](auto&, RunHarness& h) { h.units->deployErrors["c1"] = Rejected(); },
       "running app app-c1 failed (deploy error. Policy was rejected by unit, Response: bad. uri: "
       "/api/unit/deployment)",
       {"deploy c1 deployed"}},
      {"unit fails the second deployment",
       [](auto&, RunHarness& h) { h.units->deployErrors["c2"] = Error("got 500 while deploying policy"); },
       "running app app-c2 failed (got 500 while deploying policy)", {"deploy c1 deployed", "deploy c2 deployed"}},
      {"unit fails the run", [](auto&, RunHarness& h) { h.units->runError = Error("got 500 while running on /x policy"); },
       "got 500 while running on /x policy",
       {"deploy c1 deployed", "deploy c2 deployed", "run P [c1,c2] tag-1 running arg-1 alice alice@corp"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunNowTest& t = *this;
    // Fresh storage and harness keep rows, injected failures and recorded calls from leaking
    // between cases. Storage is replaced first because the new harness is built on it.
    t.storage = std::make_shared<pushtest::FakeStorage>();
    t.h = RunHarness(t.storage);
    h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P"})}};
    Listed("c1");
    Listed("c2");
    c.setup(t, h);

    Error err = h.Run(Request());

    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(h.units->calls, c.unitCalls);
    // A report is requested by a run that succeeded; a failed one asks for none, however far it
    // got.
    EXPECT_FALSE(h.ReportRequested());
    EXPECT_TRUE(RecordsWith(*h.sink, "Successfully completed").empty());
  }
}

// Two runs share one storage. The first shows that a rejection is written to the row, the second
// that any other deployment error leaves the status the pull gave.
TEST_F(RunNowTest, ARejectedDeploymentIsStoredAsAnErrorAndAFailedOneKeepsThePulledStatus) {
  Listed("c1");
  Listed("c2");
  h.units->deployErrors["c1"] = Rejected();
  ASSERT_TRUE(h.Run(Request()));
  EXPECT_EQ(Row("c1")->Status, ApplicationStatus::Error);
  ASSERT_TRUE(Row("c1")->DeploymentError);
  EXPECT_EQ(Row("c1")->DeploymentError->Code, "ErrPolicyRejected");
  // The run ended at c1, so c2 was stored by the pull but not deployed.
  EXPECT_EQ(Row("c2")->Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(RecordsWith(*h.sink, "RunNow: Policy was rejected").size(), 1u);

  // Now c1 fails with an error that is not a rejection, and the new map leaves c3 without an
  // injected failure.
  h.units->deployErrors = {{"c1", Error("got 500 while deploying policy")}};
  h.units->calls.clear();
  Stored("c3", ApplicationStatus::Error);
  Listed("c3");
  // Although c3 is named first and could be deployed, it ends as ToUpdate and not Deployed: c1 was
  // taken before it and its failure ended the run. The order of the request does not decide the
  // order of deployment.
  ASSERT_TRUE(h.Run(Request("running", {"c3", "c1"})));
  // The retried application went to to_update with the pull and stays there.
  EXPECT_EQ(Row("c3")->Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(Row("c1")->Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(RecordsWith(*h.sink, "RunNow: Could not deploy policy").size(), 1u);
}

// Differs from the table case of a disabled policy in that P is already stored, enabled. The error
// is the same, but here there is an application to mark, and it goes to ToDelete although POLM
// still lists it as enabled.
TEST_F(RunNowTest, ARunOfADisabledPolicyMarksItsApplicationsAndDeploysNothing) {
  Stored("c1", ApplicationStatus::Completed);
  Listed("c1");
  h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P", "policy.backup", false})}};

  Error err = h.Run(Request("running", {"c1"}));

  EXPECT_EQ(err.message(), "couldn't update fetch or update policy P (policy is disabled)");
  // The sentinel is still found beneath the text that the run puts around it.
  EXPECT_TRUE(err.Has(ErrPolicyIsDisabled()));
  EXPECT_TRUE(h.units->calls.empty());
  EXPECT_EQ(Row("c1")->Status, ApplicationStatus::ToDelete);
}

TEST_F(RunNowTest, AStartedBuiltinScheduledRunRecordsItsTasksAndSkipsApplicationsStillRunning) {
  BuiltinScheduled();
  // One start yields two tasks, and both must be recorded for c1, as t1 and t2.
  h.sched->tasksPerStart = 2;
  Listed("c1");
  Listed("c2");
  Stored("c2");
  // A stored task is what makes c2 count as still running, even one that came from a schedule and
  // not from an earlier run.
  ASSERT_FALSE(storage->AddTask(model::Task{"old", "sched-1", "app-c2"}));

  ASSERT_FALSE(h.Run(Request()));

  // On this path the unit validates the policy for the context; it gets neither a deployment nor a
  // run call.
  EXPECT_EQ(h.units->calls, Strings{"validate c1"});
  EXPECT_EQ(h.sched->calls, Strings{"start c1 tag-1 alice alice@corp machine-7"});
  EXPECT_EQ(h.wkr->asked, std::vector<bool>{false});
  EXPECT_EQ(TaskRows(), (Strings{"old/sched-1/app-c2", "t1//app-c1", "t2//app-c1"}));
  EXPECT_EQ(Row("c1")->Status, ApplicationStatus::Deployed);
  EXPECT_TRUE(Row("c1")->EverDeployed);
  EXPECT_EQ(Row("c2")->Status, ApplicationStatus::Completed);
  EXPECT_TRUE(h.ReportRequested());
  EXPECT_EQ(RecordsWith(*h.sink, "Successfully completed").size(), 1u);
}

// c1 owns two tasks and c2 one, to show that every task of an application is cancelled. The task
// of c9 must survive because that context is not requested.
TEST_F(RunNowTest, AnyOtherStateCancelsAndForgetsEveryTaskOfTheRequestedApplications) {
  BuiltinScheduled();
  Listed("c1");
  Listed("c2");
  Stored("c1");
  Stored("c2");
  Stored("c9");
  for (const auto& [id, app] : std::vector<std::pair<std::string, std::string>>{
           {"t1", "app-c1"}, {"t2", "app-c2"}, {"t3", "app-c1"}, {"t9", "app-c9"}}) {
    ASSERT_FALSE(storage->AddTask(model::Task{id, "", app}));
  }

  // c9x matches no application and causes no error. It also begins like the stored c9, whose task
  // stays, so contexts are compared whole.
  ASSERT_FALSE(h.Run(Request("stopped", {"c1", "c2", "c9x"})));

  // Cancels are grouped by application, not sorted by task ID: t1 and t3 of c1 come before t2 of
  // c2.
  EXPECT_EQ(h.sched->calls, (Strings{"cancel t1", "cancel t3", "cancel t2"}));
  EXPECT_EQ(TaskRows(), Strings{"t9//app-c9"});
  EXPECT_TRUE(h.units->calls.empty());
  EXPECT_EQ(Row("c1")->Status, ApplicationStatus::Completed);
  EXPECT_TRUE(h.ReportRequested());
}

TEST_F(RunNowTest, FailuresOfABuiltinScheduledRunEndItWithTheirTexts) {
  // The application as the pull stored it. The status is still to_add because the start fails
  // before the run moves it on.
  const std::string appText = "(ID: app-c1, ContextID: c1, PolicyID: P, Status: to_add, SeqID 1)";
  struct Case {
    std::string name;
    std::string state;
    std::function<void(RunNowTest&, RunHarness&)> setup;
    std::string want;
    // The tasks left in storage after the failure, which tell the steps that took effect from
    // those that did not.
    Strings taskRows;
  };
  // The tasks are recorded before the application is updated, so a failing UpdateApplication
  // leaves t1//app-c1 behind, while a failing AddTask leaves no row.
  const std::vector<Case> cases = {
      {"unit refuses the validation", "running", [](auto&, RunHarness& h) { h.units->validateError = Error("bad"); },
       "valication with unit failed app app-c1 policy P: bad", {}},
      {"no machine resource", "running", [](auto&, RunHarness& h) { h.wkr->error = Error("got 502"); },
       "running app app-c1 failed: failed to get WKR resource: got 502", {}},
      {"task manager refuses the tasks", "running",
       [](auto&, RunHarness& h) { h.sched->startError = Error("POST /tasks is rejected"); },
       "running app app-c1 failed: failed to set task on execution " + appText + ": POST /tasks is rejected", {}},
      {"tasks cannot be recorded", "running", [](RunNowTest& t, auto&) { t.storage->FailOp("AddTask"); },
       "running app app-c1 failed: failed to save task t1 to database for app app-c1: AddTask", {}},
      {"application cannot be stored", "running",
       [](RunNowTest& t, auto&) { t.storage->FailOp("UpdateApplication"); },
       "running app app-c1 failed: failed to update applications: UpdateApplication", {"t1//app-c1"}},
      {"application not stored by the pull", "running", [](RunNowTest& t, auto&) { t.storage->FailOp("AddApplication"); },
       "running app app-c1 failed (it could not be stored locally)", {}},
      {"tasks cannot be read to start", "running", [](RunNowTest& t, auto&) { t.storage->FailOp("GetTasksForApp"); },
       "failed to get tasks for app app-c1 from storage: GetTasksForApp", {}},
      {"tasks cannot be read to stop", "stopped", [](RunNowTest& t, auto&) { t.storage->FailOp("GetTasksForApp"); },
       "failed to get tasks for app app-c1 from storage: GetTasksForApp", {}},
      {"a task cannot be cancelled", "stopped",
       [](RunNowTest& t, RunHarness& h) {
         // The cancel of the middle task fails: t1 is already cancelled and forgotten, t2 keeps
         // its row, and t3 is not tried and keeps its own.
         for (const char* id : {"t1", "t2", "t3"}) ASSERT_FALSE(t.storage->AddTask(model::Task{id, "", "app-c1"}));
         h.sched->failingCancels = {"t2"};
       },
       "failed to cancel task t2 for app app-c1: task manager answered 500", {"t2//app-c1", "t3//app-c1"}},
      {"a cancelled task cannot be forgotten", "stopped",
       [](RunNowTest& t, auto&) {
         // The cancel itself succeeds and the deletion fails, so the row stays. The text is the
         // same as for a failed cancel, apart from the cause.
         ASSERT_FALSE(t.storage->AddTask(model::Task{"t1", "", "app-c1"}));
         t.storage->FailOp("DeleteTask");
       },
       "failed to cancel task t1 for app app-c1: DeleteTask", {"t1//app-c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage = std::make_shared<pushtest::FakeStorage>();
    h = RunHarness(storage);
    h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P"})}};
    // The schedule type was set on the harness just replaced, so it is set again for each case.
    BuiltinScheduled();
    Listed("c1");
    Listed("c2");
    c.setup(*this, h);

    EXPECT_EQ(h.Run(Request(c.state)).message(), c.want);
    EXPECT_EQ(TaskRows(), c.taskRows);
    // The second application is never reached.
    for (const std::string& call : h.sched->calls) EXPECT_EQ(call.find(" c2 "), std::string::npos) << call;
    // Validation goes application by application, not for all of them up front, so a failure at c1
    // leaves c2 unvalidated.
    EXPECT_EQ(std::count(h.units->calls.begin(), h.units->calls.end(), "validate c2"), 0);
    EXPECT_FALSE(h.ReportRequested());
  }
}

}  // namespace
}  // namespace plovet::manager
