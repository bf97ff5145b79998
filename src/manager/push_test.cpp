/*
 * Runs the manager's push against fake storage, units, features and scheduling, and checks what
 * each application's row becomes, which calls reach the units, and what is logged, counted or
 * queued for the report. Most tests seed rows, script a unit's answers, push once or several times
 * and then read the fakes. Time stands still unless a test moves it: the timers drive the backoff,
 * and the clock is the wall clock. The last test cuts storage writes at each possible point and
 * lets a second manager finish the work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manager/push_fakes.h"

namespace plovet::manager {

// Reaches the manager's private backoff operations.
struct PushProbe {
  // Held by reference, so the probe must not outlive the harness that owns the manager.
  Manager& m;
  bool active(const std::string& id) { return m.deployBackoffActive(id); }
  // Both failure calls return the number of failures in a row, including this one; a result of 1
  // therefore shows that no earlier record was left.
  int failDeploy(const std::string& id) { return m.registerDeployFailure(id, "t"); }
  int failRevoke(const std::string& id) { return m.registerRevokeFailure(id, "t"); }
  void reset(const std::string& id) { m.resetDeployBackoff(id); }
  void prune(const std::vector<model::Application>& apps) { m.pruneDeployBackoff(apps); }
  Error deployNow(model::Application& app, const model::Policy& policy) {
    return m.deployPolicyApplicationAndUpdateState(app, policy);
  }
};

namespace {

using namespace std::chrono_literals;
using model::ApplicationStatus;
using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using testing::RecordsWith;
using Calls = std::vector<std::string>;

class PushTest : public ::testing::Test {
 protected:
  // The policy is added only when storage lacks it, which lets several applications share one. The
  // application may name a different policy, as the missing-policy test needs.
  void Seed(const model::Application& app, const model::Policy& policy) {
    if (!h.storage->HasPolicy(policy.ID)) {
      ASSERT_FALSE(h.storage->AddPolicy(policy));
    }
    ASSERT_FALSE(h.storage->AddApplication(app));
  }
  // Empty when no row has this context, which is how the tests see that an application was
  // removed.
  std::optional<model::Application> Stored(const std::string& contextID) {
    for (const auto& a : h.storage->Apps()) {
      if (a.ContextID == contextID) return a;
    }
    return std::nullopt;
  }
  void Push() { ASSERT_FALSE(h.manager->DeployPolicyStateToUnits()); }
  // True when a push left a report request in the queue.
  bool ReportRequested() {
    // The queue is read through the log: ReportNow writes the skip message only when a report is
    // already waiting. The call itself asks for a report, so a second check on the same harness
    // would no longer tell what the push did.
    const std::size_t before = RecordsWith(*h.sink, "ReportNow skipped because it's scheduled already").size();
    h.manager->ReportNow();
    return RecordsWith(*h.sink, "ReportNow skipped because it's scheduled already").size() > before;
  }
  std::size_t Count(const std::string& msg) { return RecordsWith(*h.sink, msg).size(); }

  PushHarness h;
};

// One row of the state machine table: the application's starting point, what is scripted before
// the push, and what must hold after it.
struct Case {
  std::string name;
  S status;
  bool everDeployed;
  std::string type;
  std::vector<std::string> features;
  std::function<void(PushHarness&)> setup;
  std::optional<S> want;  // none: the row is dropped
  // Empty when the row must carry no deployment error.
  std::string code;
  // Each call reads as the context followed by the state sent, such as "c adding"; an empty list
  // means that the units must not be contacted.
  Calls unitCalls;
  bool report;
};

TEST_F(PushTest, EachApplicationMovesAsTheStateMachineSays) {
  const Error none;
  // Some outcomes are easy to mix up. A plain failure keeps ToAdd for a retry, but a single-try
  // type is stored as Error at once. An unmapped policy keeps ToAdd too, while a single-try type
  // counts as Deployed without asking for a report. Scheduled types only have the policy validated
  // by the unit, and any failure on that path becomes ErrSchedulesSync. A deletion whose required
  // feature is missing skips the unit; if the features cannot be deduced, the unit is still asked.
  const std::vector<Case> cases = {
      {"add accepted", S::ToAdd, false, "type.a", {}, nullptr, S::Deployed, "", {"c adding"}, true},
      {"update accepted", S::ToUpdate, true, "type.a", {}, nullptr, S::Deployed, "", {"c updating"}, true},
      {"add rejected", S::ToAdd, false, "type.a", {}, [](auto& h) { h.units->Answer("c", pushtest::Rejected()); },
       S::Error, "ErrPolicyRejected", {"c adding"}, false},
      {"add failed", S::ToAdd, false, "type.a", {}, [](auto& h) { h.units->Answer("c", pushtest::Broken()); },
       S::ToAdd, "", {"c adding"}, false},
      {"add failed, single try", S::ToAdd, false, "type.single", {},
       [](auto& h) { h.units->Answer("c", pushtest::Broken()); }, S::Error, "ErrDeploymentFailed", {"c adding"}, false},
      {"add unmapped, single try", S::ToAdd, false, "type.single", {},
       [](auto& h) { h.units->Answer("c", gateways::units::ErrPolicyUnmapped()); }, S::Deployed, "", {"c adding"},
       false},
      {"add unmapped", S::ToAdd, false, "type.a", {},
       [](auto& h) { h.units->Answer("c", gateways::units::ErrPolicyUnmapped()); }, S::ToAdd, "", {"c adding"},
       false},
      {"delete accepted", S::ToDelete, true, "type.a", {}, nullptr, std::nullopt, "", {"c removing"}, true},
      {"delete, unit gone", S::ToDelete, true, "type.a", {}, [](auto& h) { h.units->Answer("c", pushtest::Unavailable()); },
       std::nullopt, "", {"c removing"}, true},
      {"delete failed", S::ToDelete, true, "type.a", {}, [](auto& h) { h.units->Answer("c", pushtest::Broken()); },
       S::ToDelete, "", {"c removing"}, false},
      {"never deployed", S::ToRemoveWithoutRevokation, false, "type.a", {}, nullptr, std::nullopt, "", {}, true},
      {"scheduled add", S::ToAdd, false, "type.sched", {}, nullptr, S::Deployed, "", {"c validate"}, true},
      {"scheduled add, schedules fail", S::ToAdd, false, "type.sched", {},
       [](auto& h) { h.scheduling->scheduleError = Error("no slot"); }, S::Error, "ErrSchedulesSync", {"c validate"},
       true},
      {"scheduled add, schedule not recorded", S::ToAdd, false, "type.sched", {},
       [](auto& h) { h.storage->FailOp("AddSchedule"); }, S::Error, "ErrSchedulesSync", {"c validate"}, true},
      {"scheduled add, unit refuses the policy", S::ToAdd, false, "type.sched", {},
       [](auto& h) { h.units->validationErrors["c"] = Error("invalid"); }, S::Error, "ErrSchedulesSync",
       {"c validate"}, true},
      {"scheduled update", S::ToUpdate, true, "type.sched", {}, nullptr, S::Deployed, "", {"c validate"}, true},
      {"scheduled delete", S::ToDelete, true, "type.sched", {}, nullptr, std::nullopt, "", {}, true},
      {"update, old schedules stay", S::ToUpdate, true, "type.a", {},
       [](auto& h) {
         // A schedule left from an earlier deployment has to be cancelled before the update goes
         // out. As the cancel fails, the unit gets no call and the row stays ToUpdate for the next
         // push.
         ASSERT_FALSE(h.storage->AddSchedule({"old", "app-c", "c", "p", ""}));
         h.scheduling->cancelErrors["old"] = Error("cancel failed");
       },
       S::ToUpdate, "", {}, false},
      {"feature-only type", S::ToAdd, false, "type.featureonly", {}, nullptr, S::ToAdd, "", {}, false},
      {"feature-only delete", S::ToDelete, true, "type.featureonly", {}, nullptr, std::nullopt, "", {}, true},
      {"feature-only, never deployed", S::ToRemoveWithoutRevokation, false, "type.featureonly", {}, nullptr,
       std::nullopt, "", {}, true},
      {"delete unmapped", S::ToDelete, true, "type.a", {},
       [](auto& h) { h.units->Answer("c", gateways::units::ErrPolicyUnmapped()); }, std::nullopt, "",
       {"c removing"}, true},
      {"features missing", S::ToAdd, false, "type.a", {"F"}, nullptr, S::ToAdd, "", {}, false},
      {"features there", S::ToAdd, false, "type.a", {"F"}, [](auto& h) { h.features->lists.availableFeatures = {"F"}; },
       S::Deployed, "", {"c adding"}, true},
      {"delete, component absent", S::ToDelete, true, "type.a", {"F"}, nullptr, std::nullopt, "", {}, true},
      {"delete, features unknown", S::ToDelete, true, "type.a", {"F"},
       [](auto& h) { h.features->deduceError = Error("db"); }, std::nullopt, "", {"c removing"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This harness hides the fixture's, so logs, backoff and scripted answers do not leak from one
    // case into the next.
    PushHarness h;
    h.scheduling->scheduledTypes = {"type.sched"};
    if (c.setup) c.setup(h);
    ASSERT_FALSE(h.storage->AddPolicy(Pol("p", c.type, c.features)));
    ASSERT_FALSE(h.storage->AddApplication(App("c", "p", c.type, c.status, c.everDeployed)));

    ASSERT_FALSE(h.manager->DeployPolicyStateToUnits());

    EXPECT_EQ(h.units->Take(), c.unitCalls);
    auto apps = h.storage->Apps();
    // The application was the only one of its policy, so the policy row has to disappear with it.
    if (!c.want) {
      EXPECT_TRUE(apps.empty());
      EXPECT_FALSE(h.storage->HasPolicy("p"));
    } else {
      ASSERT_EQ(apps.size(), 1u);
      EXPECT_EQ(model::String(apps[0].Status), model::String(*c.want));
      EXPECT_EQ(apps[0].DeploymentError ? apps[0].DeploymentError->Code : "", c.code);
      if (!c.code.empty() && apps[0].DeploymentError) {
        EXPECT_EQ(apps[0].DeploymentError->Domain, "General");
      }
    }
    // The same check as ReportRequested, made on the local harness: its log starts empty, so one
    // skip message means that the push had already asked for a report.
    h.manager->ReportNow();
    EXPECT_EQ(RecordsWith(*h.sink, "ReportNow skipped because it's scheduled already").size() == 1, c.report);
  }
}

TEST_F(PushTest, EachHandledApplicationIsCountedByOutcome) {
  using O = DeploymentOutcome;
  struct OutcomeCase {
    std::string name;
    S status;
    std::function<void(PushHarness&)> setup;
    // Empty when the push must count nothing: an unmapped policy and a failed revocation that will
    // be retried are not outcomes yet.
    std::vector<O> want;
  };
  const std::vector<OutcomeCase> cases = {
      {"add accepted", S::ToAdd, nullptr, {O::Deployed}},
      {"add rejected", S::ToAdd, [](auto& h) { h.units->Answer("c", pushtest::Rejected()); }, {O::Rejected}},
      {"add, unit gone", S::ToAdd, [](auto& h) { h.units->Answer("c", pushtest::Unavailable()); }, {O::Unavailable}},
      {"add failed", S::ToAdd, [](auto& h) { h.units->Answer("c", pushtest::Broken()); }, {O::Failed}},
      {"add unmapped", S::ToAdd, [](auto& h) { h.units->Answer("c", gateways::units::ErrPolicyUnmapped()); }, {}},
      {"delete accepted", S::ToDelete, nullptr, {O::Revoked}},
      {"delete failed", S::ToDelete, [](auto& h) { h.units->Answer("c", pushtest::Broken()); }, {}},
      {"never deployed", S::ToRemoveWithoutRevokation, nullptr, {O::Dropped}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PushHarness h;
    if (c.setup) c.setup(h);
    ASSERT_FALSE(h.storage->AddPolicy(Pol("p", "type.a", {})));
    // Only the revocation case starts with the ever-deployed mark; the others begin as
    // applications that no unit has taken.
    ASSERT_FALSE(h.storage->AddApplication(App("c", "p", "type.a", c.status, c.status == S::ToDelete)));
    ASSERT_FALSE(h.manager->DeployPolicyStateToUnits());
    EXPECT_EQ(h.recorder->TakeOutcomes(), c.want);
  }
}

// The mark is written before a first deployment reaches the units; it is taken back only when the
// outcome shows that no unit took the policy, so that a later removal is a local drop.
TEST_F(PushTest, AFirstDeploymentThatNoUnitTookLeavesTheEverDeployedMarkAsItWas) {
  // Each case pushes once with the scripted answer, checks the mark, then revokes everything and
  // checks whether the removal reaches the unit.
  struct MarkCase {
    std::string name;
    std::string type;
    // Also selects the starting status: ToUpdate when set, ToAdd otherwise.
    bool everDeployed;
    // An empty Error scripts nothing, so the unit accepts.
    Error answer;
    bool wantMark;
    Calls removalCalls;
  };
  // With this flag set the mark must stay, unlike after a plain rejection: an earlier component
  // may already hold the policy, so the removal has to go to the units.
  const Error rejectedLater = gateways::units::NewPolicyRejected(Error("rejected by the second unit"), true);
  const std::vector<MarkCase> cases = {
      {"first component rejects", "type.a", false, pushtest::Rejected(), false, {}},
      {"unmapped", "type.a", false, gateways::units::ErrPolicyUnmapped(), false, {}},
      // Stored deployed, so its removal still goes to the units, where it counts as done.
      {"unmapped, single try", "type.single", false, gateways::units::ErrPolicyUnmapped(), false, {"c removing"}},
      {"a later component rejects", "type.a", false, rejectedLater, true, {"c removing"}},
      {"outcome unknown", "type.a", false, Error("Operation timed out after 30000 milliseconds"), true,
       {"c removing"}},
      {"unit failure", "type.a", false, pushtest::Broken(), true, {"c removing"}},
      {"accepted", "type.a", false, Error(), true, {"c removing"}},
      {"rejected update of a deployed application", "type.a", true, pushtest::Rejected(), true, {"c removing"}},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    PushHarness h;
    ASSERT_FALSE(h.storage->AddPolicy(Pol("p", c.type)));
    ASSERT_FALSE(h.storage->AddApplication(App("c", "p", c.type, c.everDeployed ? S::ToUpdate : S::ToAdd,
                                               c.everDeployed)));
    if (c.answer) h.units->Answer("c", c.answer);
    ASSERT_FALSE(h.manager->DeployPolicyStateToUnits());
    ASSERT_EQ(h.storage->Apps().size(), 1u);
    EXPECT_EQ(h.storage->Apps()[0].EverDeployed, c.wantMark);

    // Throws away the calls of the first push, so that the later comparison sees only the removal.
    h.units->Take();
    ASSERT_FALSE(h.manager->MarkAllApplicationsForRevoke());
    // Moves past a backoff that a failed first deployment may have left, so the second push
    // handles the row.
    h.timers->Advance(1h);
    ASSERT_FALSE(h.manager->DeployPolicyStateToUnits());
    EXPECT_EQ(h.units->Take(), c.removalCalls);
    EXPECT_TRUE(h.storage->Apps().empty());
  }
}

// The rows are seeded with the addition first, so the expected call order comes from the push and
// not from storage: revocation, update, addition.
TEST_F(PushTest, RemovalsComeFirstAndFeaturesAreAskedForOnceForAllWaitingApplications) {
  h.features->lists.featuresToRemove = {"OLD"};
  Seed(App("add", "p1", "type.a", S::ToAdd), Pol("p1", "type.a"));
  Seed(App("upd", "p2", "type.a", S::ToUpdate, true), Pol("p2", "type.a"));
  Seed(App("del", "p3", "type.a", S::ToDelete, true), Pol("p3", "type.a"));
  Seed(App("drop", "p4", "type.a", S::ToRemoveWithoutRevokation), Pol("p4", "type.a"));
  // w1 needs C and D, w2 only C. Updates are handled before additions, so w2 is listed first, and
  // the shared C appears once in the single request "install C D for app-w2 app-w1".
  Seed(App("w1", "p5", "type.a", S::ToAdd), Pol("p5", "type.a", {"C", "D"}));
  Seed(App("w2", "p6", "type.a", S::ToUpdate), Pol("p6", "type.a", {"C"}));
  Push();
  EXPECT_EQ(h.units->Take(), (Calls{"del removing", "upd updating", "add adding"}));
  // The removal of unused features comes after the installation request, once the push knows what
  // its policies need.
  EXPECT_EQ(h.features->calls, (Calls{"deduce", "install C D for app-w2 app-w1", "remove-unused"}));
  EXPECT_EQ(Stored("w1")->Status, S::ToAdd);
  EXPECT_FALSE(Stored("drop"));
  EXPECT_FALSE(h.storage->HasPolicy("p4"));
  EXPECT_EQ(Stored("add")->Status, S::Deployed);
  EXPECT_TRUE(Stored("add")->EverDeployed);
}

TEST_F(PushTest, AnEmptyPushOnlyAsksForTheRemovalOfUnusedFeaturesWhenSomeArePending) {
  // With no applications and nothing pending, even the deduction of installed features is skipped.
  Push();
  EXPECT_EQ(h.features->calls, Calls{});
  h.features->lists.featuresToRemove = {"OLD"};
  h.features->lists.invalidateFeaturesPending = true;
  Push();
  EXPECT_EQ(h.features->calls, (Calls{"invalidate", "remove-unused"}));
  EXPECT_FALSE(ReportRequested());
}

TEST_F(PushTest, APushFailsOnlyWhenTheApplicationsCannotBeRead) {
  // The application names a policy that is not stored. The push logs this and carries on, so Push
  // still sees no error.
  Seed(App("c", "missing-policy", "type.a", S::ToAdd), Pol("other", "type.a"));
  Push();
  EXPECT_EQ(Count("Push: Could not get policy from storage"), 1u);
  // Without the list of applications there is nothing to work on, and this error does reach the
  // caller, prefixed with the step that failed.
  h.storage->FailOp("GetApplicationsForDeployment");
  EXPECT_EQ(h.manager->DeployPolicyStateToUnits().message(),
            "getting applications from local storage: GetApplicationsForDeployment");
}

TEST_F(PushTest, ARejectionIsStoredAsAnErrorWithTheUnitsAnswer) {
  Seed(App("c", "p", "type.a", S::ToUpdate, true), Pol("p", "type.a"));
  h.units->Answer("c", pushtest::Rejected());
  Push();
  auto app = Stored("c");
  ASSERT_TRUE(app->DeploymentError);
  EXPECT_EQ(app->Status, S::Error);
  EXPECT_EQ(app->DeploymentError->GetMessage(),
            "Policy was rejected err: deploy error. Policy was rejected by unit, Response: bad. uri: /u/deployment");
  EXPECT_EQ(Count("Push: Policy was rejected"), 1u);
  // An error is not waiting for deployment: the next pushes leave it to the report.
  h.clock->Advance(1h);
  Push();
  // Take is called only here, so it covers both pushes: a single call proves that the second push
  // left the failed row alone.
  EXPECT_EQ(h.units->Take(), Calls{"c updating"});
}

TEST_F(PushTest, AFailingUnitIsAskedAgainOnlyAfterEachBackoffInterval) {
  Seed(App("c", "p", "type.a", S::ToAdd), Pol("p", "type.a"));
  h.units->Answer("c", pushtest::Broken(), 4);
  // Returns how many calls the unit got in this push: 1 for an attempt, 0 when the backoff held it
  // back. Only the timers move, because the waits do not follow the wall clock.
  auto pushAfter = [&](Duration d) {
    h.timers->Advance(d);
    Push();
    return h.units->Take().size();
  };
  EXPECT_EQ(pushAfter(0s), 1u);   // 1st failure: next in 30s
  EXPECT_EQ(pushAfter(29s), 0u);
  EXPECT_EQ(pushAfter(1s), 1u);   // 2nd: next in 1m
  EXPECT_EQ(pushAfter(59s), 0u);
  EXPECT_EQ(pushAfter(1s), 1u);   // 3rd: next in 2m
  EXPECT_EQ(pushAfter(2min), 1u); // 4th: the last interval repeats
  EXPECT_EQ(pushAfter(119s), 0u);
  EXPECT_EQ(Stored("c")->Status, S::ToAdd);
  // The four scripted failures are used up, so this fifth attempt, 119s + 1s after the fourth, is
  // accepted.
  EXPECT_EQ(pushAfter(1s), 1u);
  EXPECT_EQ(Stored("c")->Status, S::Deployed);

  auto warns = RecordsWith(*h.sink, "[DeployPolicyStateToUnits] Deploy failed; scheduling retry with backoff");
  ASSERT_EQ(warns.size(), 4u);
  EXPECT_EQ(warns[3]["failures"], 4);
  // The intervals are 30s, 1m and 2m; the fourth failure has no interval of its own and waits 2m
  // like the third.
  EXPECT_EQ(warns[3]["retry_in"], warns[2]["retry_in"]);
  EXPECT_NE(warns[0]["retry_in"], warns[1]["retry_in"]);
  // One skip each for the pushes at 29s, 59s and 119s.
  EXPECT_EQ(Count("[DeployPolicyStateToUnits] Deploy backoff active, skipping attempt"), 3u);
  // Success cleared the record: a new failure starts at the first interval.
  PushProbe probe{*h.manager};
  EXPECT_FALSE(probe.active("app-c"));
  EXPECT_EQ(probe.failDeploy("app-c"), 1);
}

TEST_F(PushTest, BackoffWaitsFollowTheMonotonicTimeWhateverTheWallClockDoes) {
  Seed(App("c", "p", "type.a", S::ToAdd), Pol("p", "type.a"));
  h.units->Answer("c", pushtest::Broken(), 2);
  Push();  // 1st failure: next in 30s
  h.clock->Advance(1h);  // stepped forwards: the wait is not cut short
  Push();
  // Covers the first push and the one after the clock jump: only the first reached the unit.
  EXPECT_EQ(h.units->Take().size(), 1u);
  h.timers->Advance(30s);
  Push();  // 2nd failure: next in 1m
  h.clock->Advance(-2h);  // stepped backwards: the wait is not stretched
  h.timers->Advance(1min);
  Push();
  // The attempts after 30s and after a further minute of timer time; the second is accepted
  // although the wall clock went back two hours.
  EXPECT_EQ(h.units->Take().size(), 2u);
  EXPECT_EQ(Stored("c")->Status, S::Deployed);
}

TEST_F(PushTest, BackoffRecordsAreClearedByResetAndByAPushThatNoLongerHandlesTheApplication) {
  PushProbe probe{*h.manager};
  // Deployment and revocation failures are counted apart, so the same id has two records. The
  // reset must clear both, which the two results of 1 below confirm.
  probe.failRevoke("x");
  probe.failDeploy("x");
  EXPECT_TRUE(probe.active("x"));
  probe.reset("x");
  EXPECT_FALSE(probe.active("x"));
  EXPECT_EQ(probe.failRevoke("x"), 1);
  EXPECT_EQ(probe.failDeploy("x"), 1);

  probe.failDeploy("gone");
  probe.failRevoke("kept");
  // The id passed is "app-kept", which matches none of the recorded ids, so the records of "gone"
  // and "x" have to go.
  probe.prune({App("kept", "p", "t", S::ToDelete)});  // ids are "app-<context>"
  EXPECT_FALSE(probe.active("gone"));
  EXPECT_FALSE(probe.active("x"));
  probe.prune({model::Application{.ID = "kept"}});
  // Counting from 1 again shows that pruning removed the failure count as well as the wait.
  EXPECT_EQ(probe.failDeploy("gone"), 1);

  // With no intervals configured a failure is still registered, but no wait follows from it.
  PushHarness noIntervals([] {
    auto s = PushHarness::Settings();
    s.deployBackoffIntervals.clear();
    return s;
  }());
  PushProbe zero{*noIntervals.manager};
  zero.failDeploy("y");
  EXPECT_FALSE(zero.active("y"));  // the next push tries again
}

// Four failures leave the row waiting. The fifth reaches the cap, and the row is removed although
// the unit has not confirmed the revocation.
TEST_F(PushTest, ARevocationIsAbandonedAfterTheFifthFailure) {
  Seed(App("c", "p", "type.a", S::ToDelete, true), Pol("p", "type.a"));
  h.units->Answer("c", pushtest::Broken(), 5);
  for (int i = 0; i < 4; ++i) {
    Push();
    // Longer than the longest interval of 2m, so the backoff skips none of the pushes.
    h.timers->Advance(10min);
  }
  EXPECT_EQ(Stored("c")->Status, S::ToDelete);
  Push();
  EXPECT_EQ(h.units->Take().size(), 5u);
  EXPECT_FALSE(Stored("c"));
  EXPECT_FALSE(h.storage->HasPolicy("p"));
  auto giveUp = RecordsWith(*h.sink, "[DeployPolicyStateToUnits] Giving up on revocation after retry cap; finalizing removal");
  ASSERT_EQ(giveUp.size(), 1u);
  EXPECT_EQ(giveUp[0]["cap"], 5);
  EXPECT_EQ(giveUp[0]["attempts"], 5);
  EXPECT_EQ(Count("Push: Policy deployed"), 0u);
  // Unlike an accepted revocation, giving up does not ask for a report.
  EXPECT_FALSE(ReportRequested());
  // Removed without the unit's confirmation: a drop.
  EXPECT_EQ(h.recorder->TakeOutcomes(), std::vector<DeploymentOutcome>{DeploymentOutcome::Dropped});
}

TEST_F(PushTest, ASingleTryFailureIsRecordedAtOnceWithoutBackoff) {
  Seed(App("c", "p", "type.single", S::ToAdd), Pol("p", "type.single"));
  h.units->Answer("c", pushtest::Broken());
  Push();
  auto app = Stored("c");
  EXPECT_EQ(app->Status, S::Error);
  // The unit's own error text is kept behind a fixed prefix, so the stored row explains the
  // failure.
  EXPECT_EQ(app->DeploymentError->GetMessage(),
            "Failed to deploy err: got 500 while deploying policy to /u/deployment. Response: boom");
  EXPECT_EQ(Count("[DeployPolicyStateToUnits] Deploy failed; scheduling retry with backoff"), 0u);
  EXPECT_EQ(Count("Push: Policy deployed"), 0u);
  EXPECT_FALSE(ReportRequested());
}

TEST_F(PushTest, TheLastApplicationOfAPolicyTakesThePolicyAndItsDependenciesWithIt) {
  Seed(App("a1", "shared", "type.a", S::ToDelete, true), Pol("shared", "type.a"));
  // Already completed, so the push does not handle this row, but it still refers to "shared" and
  // thereby keeps that policy. "alone" loses its only application and goes, together with its
  // dependencies.
  Seed(App("a2", "shared", "type.a", S::Completed, true), Pol("shared", "type.a"));
  Seed(App("b1", "alone", "type.a", S::ToDelete, true), Pol("alone", "type.a"));
  Push();
  EXPECT_FALSE(Stored("a1"));
  EXPECT_FALSE(Stored("b1"));
  EXPECT_TRUE(h.storage->HasPolicy("shared"));
  EXPECT_FALSE(h.storage->HasPolicy("alone"));
  EXPECT_EQ(h.releaser->released, Calls{"alone"});
}

TEST_F(PushTest, ADeploymentOnDemandSendsTheDeployedStateAndRecordsIt) {
  auto app = App("c", "p", "type.a", S::ToAdd);
  Seed(app, Pol("p", "type.a"));
  PushProbe probe{*h.manager};
  h.units->Answer("c", pushtest::Broken());
  // Here the unit's failure is returned to the caller, whereas a regular push only logs it and
  // schedules a retry. The stored row keeps its status.
  EXPECT_EQ(probe.deployNow(app, Pol("p", "type.a")).message(),
            "got 500 while deploying policy to /u/deployment. Response: boom");
  EXPECT_EQ(Stored("c")->Status, S::ToAdd);
  // Runs with no time passed since the failure: this path does not wait for a backoff.
  ASSERT_FALSE(probe.deployNow(app, Pol("p", "type.a")));
  EXPECT_EQ(h.units->Take(), (Calls{"c deployed", "c deployed"}));
  EXPECT_EQ(Stored("c")->Status, S::Deployed);
  EXPECT_TRUE(Stored("c")->EverDeployed);
}

TEST_F(PushTest, MarkingAllForRevokeMovesEachApplicationTowardsRevocation) {
  Seed(App("d", "p", "type.a", S::Deployed), Pol("p", "type.a"));
  Seed(App("n", "p", "type.a", S::ToAdd), Pol("p", "type.a"));
  // The failed application carries the ever-deployed mark, so a unit may hold its policy and it
  // has to be revoked, not just dropped.
  Seed(App("e", "p", "type.a", S::Error, true), Pol("p", "type.a"));
  ASSERT_FALSE(h.manager->MarkAllApplicationsForRevoke());
  EXPECT_EQ(Stored("d")->Status, S::ToDelete);
  EXPECT_EQ(Stored("n")->Status, S::ToRemoveWithoutRevokation);
  EXPECT_EQ(Stored("e")->Status, S::ToDelete);
  h.storage->FailOp("UpdateApplication");
  EXPECT_EQ(h.manager->MarkAllApplicationsForRevoke().message(),
            "updating application status in local database: UpdateApplication");
}

// A process killed at any write of a push or a report leaves every application in a status from
// which a restarted manager carries it to its end.
TEST(PushRestartTest, AKillAtAnyWriteLeavesStatusesFromWhichTheNextRunFinishes) {
  // The rows cover an addition, an update, a revocation, a local drop and a rejection. Two of them
  // share p3, so that policy may go only after both are removed.
  auto seed = [](pushtest::FakeStorage& st) {
    st.AddPolicy(Pol("p1", "type.report"));
    st.AddPolicy(Pol("p3", "type.a"));
    st.AddPolicy(Pol("p5", "type.single"));
    st.AddApplication(App("add", "p1", "type.report", S::ToAdd));
    st.AddApplication(App("upd", "p1", "type.report", S::ToUpdate, true));
    st.AddApplication(App("del", "p3", "type.a", S::ToDelete, true));
    st.AddApplication(App("drop", "p3", "type.a", S::ToRemoveWithoutRevokation));
    st.AddApplication(App("rej", "p5", "type.single", S::ToAdd));
  };
  auto runOnce = [](PushHarness& h) {
    // The answers live in the harness and not in storage, so every run scripts the rejection
    // again, with more answers than one push uses.
    h.units->Answer("rej", pushtest::Rejected(), 10);
    // The returned errors are ignored on purpose: with writes cut off, both steps may fail.
    h.manager->DeployPolicyStateToUnits();
    h.manager->Report();
  };
  int total = 0;
  {
    auto st = std::make_shared<pushtest::FakeStorage>();
    seed(*st);
    // An uninterrupted run first counts the writes of one push and report; the seeding is
    // subtracted because it is not part of what gets cut.
    const int before = st->Writes();
    PushHarness h(st, PushHarness::Settings());
    runOnce(h);
    total = st->Writes() - before;
  }
  // Guards the loop below: with hardly any writes it would pass without testing much.
  ASSERT_GT(total, 5);
  // From 0, where nothing of the run is stored, up to total, where the run was complete and only
  // the process is lost.
  for (int cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("killed after write " + std::to_string(cut));
    auto st = std::make_shared<pushtest::FakeStorage>();
    seed(*st);
    {
      // The inner scope destroys the first manager together with its in-memory state, so the
      // restarted one has only the rows in storage to go by.
      PushHarness first(st, PushHarness::Settings());
      st->CutWritesAfter(cut);
      runOnce(first);
    }
    st->Heal();
    PushHarness restarted(st, PushHarness::Settings());
    for (int i = 0; i < 3; ++i) {
      runOnce(restarted);
      restarted.clock->Advance(10min);
    }
    std::map<std::string, std::string> got;
    for (const auto& a : st->Apps()) got[a.ContextID] = model::String(a.Status);
    // The whole map is compared, so "del" and "drop" must be gone as well, whichever write was the
    // last to succeed.
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {"add", "completed"}, {"upd", "completed"}, {"rej", "completed_with_error"}}));
  }
}

}  // namespace
}  // namespace plovet::manager
