/*
 * Checks the pull from POLM against in-memory fakes: how the difference is split, which rows,
 * history events, cached dependencies and feature requests a pull leaves, and what happens when a
 * step fails. PullScenarioTest arranges one large state that several tests run through, so a
 * change to its SetUp shifts their expected counts. The remaining tests build a small PullHarness
 * each and reach single manager operations through its probe. The harness owns the fakes; tests
 * fill their lists before the call and inspect the recorded calls and log records after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "manager/manager_steps.h"
#include "manager/pull_test_support.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;
using Strings = std::vector<std::string>;
using std::chrono::hours;
using std::chrono::minutes;

// Gives a time `d` before TestNow as RFC 3339 text, the form in which the application documents
// below state when they were disabled.
std::string Ago(Duration d) { return FormatRFC3339(Time::FromSystem(TestNow() - d)); }

const char kCreds[] = "credentials_store";
const char kScripts[] = "script_repository";

// Identity is the pair of context and policy. Stored b (c2, p1) and c (c1, p2) have no partner in
// POLM's list and are removed, although c1, c2, p1 and p2 each occur there in other pairs.
TEST(GetDifferenceTest, SplitsByIdentityNotByID) {
  auto local = std::vector{App({"a", "c1", "p1"}), App({"b", "c2", "p1"}), App({"c", "c1", "p2"})};
  auto centralized = std::vector{App({"a2", "c1", "p1", "t", true, 2}), App({"d", "c3", "p2"}),
                                 App({"d2", "c3", "p2"}), App({"e", "c2", "p2"})};
  Difference diff = getDifference(local, centralized);
  auto ids = [](const std::vector<model::Application>& apps) {
    Strings out;
    for (const auto& a : apps) out.push_back(a.ID);
    return out;
  };
  // The new id of (c1, p1) is an update; POLM naming (c3, p2) twice adds only the later record.
  EXPECT_EQ(ids(diff.toUpdate), Strings{"a2"});
  // The update carries POLM's record, with its sequence number 2, not the stored one.
  EXPECT_EQ(diff.toUpdate[0].SequenceID, 2);
  EXPECT_EQ(ids(diff.toRemove), (Strings{"b", "c"}));
  EXPECT_EQ(ids(diff.toAdd), (Strings{"d2", "e"}));
}

// Duplicated stored rows are not folded into one: each yields its own update entry, so neither is
// left behind or taken for a removal.
TEST(GetDifferenceTest, TwoStoredRowsOfOneIdentityBothGetPolmsRecord) {
  auto local = std::vector{App({"a", "c1", "p1"}), App({"a-dup", "c1", "p1"})};
  Difference diff = getDifference(local, std::vector{App({"a2", "c1", "p1", "t", true, 2})});
  ASSERT_EQ(diff.toUpdate.size(), 2u);
  EXPECT_EQ(diff.toUpdate[0].ID, "a2");
  EXPECT_EQ(diff.toUpdate[1].ID, "a2");
}

TEST(InsertUniqStringTest, KeepsTheListSortedWithoutDuplicates) {
  EXPECT_EQ(InsertUniqString({"a", "c"}, "b"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(InsertUniqString({"a", "c"}, "c"), (Strings{"a", "c"}));
  Strings list;
  // The order is that of plain string comparison: "P10" comes before "P6" because '1' is less than
  // '6', capitals come before small letters, and the empty string is kept as an ordinary entry at
  // the front.
  for (const char* s : {"P6", "P10", "P6", "B", "a", ""}) list = InsertUniqString(list, s);
  EXPECT_EQ(list, (Strings{"", "B", "P10", "P6", "a"}));
}

// One pull over every kind of change that a pull meets.
class PullScenarioTest : public ::testing::Test {
 protected:
  // Eleven stored applications, L1 to L11 with old-3 in third place, meet fifteen from POLM. P5
  // has stored applications but none in POLM, which makes them removals; P9 is named by an
  // application but missing from POLM's policies.
  void SetUp() override {
    auto& s = *h.storage;
    auto& p = *h.polm;
    s.policies = {Pol({"P1"}), Pol({"P2", "policy.backup", true, "x|y", {{kCreds, "C-old"}, {kCreds, "C-shared"}}}),
                  Pol({"P3", "policy.backup", true, "", {{kCreds, "C-shared"}}}), Pol({"P4", "policy.backup", true}),
                  Pol({"P5"})};
    // The recorded deployment error is there to show that a retry clears it.
    model::Application failed = App({"L2", "c2", "P1"}, ApplicationStatus::Error, true);
    failed.DeploymentError = errors::Error{"units", "ErrPolicyRejected"};
    s.apps = {App({"L1", "c1", "P1"}, ApplicationStatus::Deployed, true),
              failed,
              App({"old-3", "c3", "P1"}, ApplicationStatus::Completed, true),
              App({"L4", "c4", "P2"}, ApplicationStatus::Deployed, true),
              App({"L5", "c5", "P3"}, ApplicationStatus::Deployed, true),
              App({"L6", "c6", "P3"}, ApplicationStatus::Deployed, true),
              App({"L7", "c7", "P3"}, ApplicationStatus::Deployed, true),
              App({"L8", "c8", "P4"}, ApplicationStatus::Deployed, true),
              App({"L9", "c9", "P5"}, ApplicationStatus::Deployed, true),
              App({"L10", "c10", "P5"}, ApplicationStatus::ToAdd),
              App({"L11", "c11", "P5"}, ApplicationStatus::Removing)};
    // Both tasks belong to L1, and only T2 is reported completed, so exactly one task must be left
    // after a pull.
    s.tasks = {{"T1", "S1", "L1"}, {"T2", "S1", "L1"}};
    h.sched->completed = {"T2"};

    p.policies = {{"P1", Pol({"P1"})},
                  {"P2", Pol({"P2", "policy.backup", true, "y", {{kCreds, "C-new"}}, 2})},
                  {"P3", Pol({"P3", "policy.backup", true, "", {{kCreds, "C-shared"}}})},
                  {"P4", Pol({"P4", "policy.backup", false, "", {{kScripts, "S4"}}})},
                  {"P6", Pol({"P6", "policy.backup", true, "", {{kCreds, "C6"}, {"other_store", "O6"}}})},
                  {"P7", Pol({"P7", "policy.backup", true, "", {{kScripts, "S7"}}})},
                  {"P8", Pol({"P8", "policy.features.only", true, "f1|f2"})},
                  {"P10", Pol({"P10", "policy.backup", false})}};
    // S7 turns the addition of N2 into a dependency error. S4 belongs to the disabled P4, so an
    // attempt to cache it would show up as an error on the row of c8.
    h.scripts->failingPaths = {"S7", "S4"};
    p.apps = {App({"L1", "c1", "P1"}),                                        // unchanged
              App({"L2", "c2", "P1"}),                                        // failed before: retried
              App({"new-3", "c3", "P1"}),                                     // re-identified
              App({"L4", "c4", "P2", "policy.backup", true, 2}),              // changed
              App({"L5", "c5", "P3", "policy.backup", false, 1, Ago(minutes(1))}),  // disabled within the grace
              App({"L6", "c6", "P3", "policy.backup", false, 1, Ago(hours(2))}),    // disabled after it
              App({"L7", "c7", "P3", "policy.backup", false, 1}),             // disabled, no time
              App({"L8", "c8", "P4"}),                                        // policy disabled
              App({"N1", "c12", "P6"}),
              App({"N2", "c13", "P7"}),
              App({"N3", "c14", "P6", "policy.backup", false}),
              App({"N4", "c15", "P8", "policy.features.only"}),
              App({"N5", "c16", "P9"}),
              App({"N6", "c17", "P10"}),
              App({"N7", "c18", "P6"})};
    // A pending install must be enough for the pull to succeed.
    h.update->installReply = {OperationStatus::Pending, {"f1"}, {}};
  }

  // Built anew for each test of the fixture, so rows written by one test are not seen by another.
  PullHarness h;
};

TEST_F(PullScenarioTest, LeavesTheDocumentedRowsStatusesAndRequests) {
  // Kept from before the pull, because the pull lists applications without their documents; the
  // later comparison proves that the revoking write did not blank it.
  const std::string c9Document = h.Row("c9", "P5").JSON;
  ASSERT_FALSE(c9Document.empty());
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  // N2's failed dependency is recorded in its own row and does not count as a failure to apply the
  // difference.
  EXPECT_EQ(h.Count("[SyncPolicyStateWithPOLM] applying state difference"), 0u);

  auto status = [&](const char* c, const char* p) { return h.Row(c, p).Status; };
  // Updates.
  EXPECT_EQ(status("c1", "P1"), ApplicationStatus::Deployed);
  // Only L1 counts as unchanged. L5, which waits out its grace, is not logged that way.
  EXPECT_EQ(h.Count("[updateApps] Application not changed"), 1u);
  EXPECT_EQ(status("c2", "P1"), ApplicationStatus::ToUpdate);
  EXPECT_FALSE(h.Row("c2", "P1").DeploymentError.has_value());
  EXPECT_EQ(h.Count("[updateApps] Previous application deployment failed, retrying"), 1u);
  // The stored row takes over POLM's new id while its ever-deployed mark survives, so a later
  // removal still knows about the deployment.
  EXPECT_EQ(h.Row("c3", "P1").ID, "new-3");
  EXPECT_EQ(status("c3", "P1"), ApplicationStatus::ToUpdate);
  EXPECT_TRUE(h.Row("c3", "P1").EverDeployed);
  auto reid = RecordsWith(*h.sink, "Apps to update: Application ID changed, found stale local record");
  ASSERT_EQ(reid.size(), 1u);
  EXPECT_EQ(reid[0]["old_app_id"], "old-3");
  EXPECT_EQ(h.Row("c4", "P2").SequenceID, 2);
  EXPECT_EQ(status("c4", "P2"), ApplicationStatus::ToUpdate);
  // P2 was stored with x and y; the new version lists only y.
  EXPECT_EQ(h.storage->Pol("P2")->LSFeatures, Strings{"y"});
  // Disabled applications: the recent one waits, the others are revoked; a disabled policy revokes
  // without caching its dependencies.
  EXPECT_EQ(status("c5", "P3"), ApplicationStatus::Deployed);
  // Two hours is past the grace, and a disabled application without a time is treated as past it
  // too.
  EXPECT_EQ(status("c6", "P3"), ApplicationStatus::ToDelete);
  EXPECT_EQ(status("c7", "P3"), ApplicationStatus::ToDelete);
  EXPECT_EQ(status("c8", "P4"), ApplicationStatus::ToDelete);
  // No error here means that the failing S4 was not tried for the disabled policy.
  EXPECT_FALSE(h.Row("c8", "P4").DeploymentError.has_value());
  EXPECT_EQ(h.timers->Pending(), 1u);  // one delayed pull
  // Removals.
  EXPECT_EQ(status("c9", "P5"), ApplicationStatus::ToDelete);
  EXPECT_EQ(h.Row("c9", "P5").JSON, c9Document) << "a revoked row keeps its document";
  // Rewritten unchanged policies keep their whole documents.
  for (const char* p : {"P1", "P3"}) {
    EXPECT_FALSE(h.storage->Pol(p)->JSON.empty()) << p;
    EXPECT_EQ(h.storage->Pol(p)->JSON, h.polm->policies.at(p).JSON) << p;
  }
  // c10 was stored as ToAdd and had not gone out, so there is nothing to revoke. c11 was being
  // removed already and keeps its status.
  EXPECT_EQ(status("c10", "P5"), ApplicationStatus::ToRemoveWithoutRevokation);
  EXPECT_EQ(status("c11", "P5"), ApplicationStatus::Removing);
  // Additions: one policy request for all, rows before policy rows, dependency failure as error.
  EXPECT_EQ(h.polm->policyRequests.front(), (Strings{"P10", "P6", "P7", "P8", "P9"}));
  EXPECT_EQ(status("c12", "P6"), ApplicationStatus::ToAdd);
  EXPECT_EQ(status("c18", "P6"), ApplicationStatus::ToAdd);
  EXPECT_EQ(status("c15", "P8"), ApplicationStatus::ToAdd);
  // An application whose dependencies fail is still stored, with the cause in its row, instead of
  // being left out.
  const model::Application& n2 = h.Row("c13", "P7");
  EXPECT_EQ(n2.Status, ApplicationStatus::Error);
  ASSERT_TRUE(n2.DeploymentError.has_value());
  EXPECT_EQ(n2.DeploymentError->Domain, "General");
  EXPECT_EQ(n2.DeploymentError->Code, "ErrDependencySync");
  EXPECT_EQ(n2.DeploymentError->GetMessage(),
            "Failed to ensure dependecy creation err: cannot cache S7: Failed to fetch dependencies");
  // P7 is stored as well, although caching its dependency failed.
  for (const char* id : {"P6", "P7", "P8"}) EXPECT_NE(h.storage->Pol(id), nullptr) << id;
  // Three reasons to skip an addition: c14 is disabled itself, P9 is unknown to POLM, and P10 is
  // disabled.
  for (auto [c, p] : {std::pair{"c14", "P6"}, {"c16", "P9"}, {"c17", "P10"}}) {
    EXPECT_EQ(h.storage->App(c, p), nullptr) << c;
  }
  EXPECT_EQ(h.storage->Pol("P10"), nullptr);
  EXPECT_EQ(h.Count("[addApps] Policy isn't fetched from POLM"), 1u);
  EXPECT_EQ(h.Count("[addApps] Application skipped because its policy is disabled"), 1u);
  // Eleven stored rows plus the four additions N1, N2, N4 and N7. Revoked rows change status but
  // stay in storage.
  EXPECT_EQ(h.storage->apps.size(), 15u);
  // Dependencies: the new versions cached; P2's own copies of what its new version dropped are
  // released, the one shared with P3 included (P3 keeps its own copy).
  EXPECT_EQ(h.creds->Cached(), (Strings{"C-new@P2", "C6@P6", "C6@P6"}));
  // C6 appears twice among the cached entries since both N1 and N7 bring P6. The removed entries
  // belong to P2 alone, as the part after the @ shows.
  EXPECT_EQ(h.creds->Removed(), (Strings{"C-old@P2", "C-shared@P2"}));
  EXPECT_EQ(h.scripts->Cached(), Strings{});
  // Completed tasks forgotten first.
  ASSERT_EQ(h.sched->asked.size(), 1u);
  // T1 is left; T2 was reported completed and is forgotten.
  EXPECT_EQ(h.storage->tasks.size(), 1u);
  // Features: the features-only type asks for its features; the feature dropped by P2's new
  // version is removed.
  EXPECT_EQ(h.update->installs, (std::vector<Strings>{{"f1", "f2"}}));
  ASSERT_EQ(h.update->removals.size(), 1u);
  EXPECT_EQ(h.update->removals[0].first, Strings{"x"});
  // The list of features waiting for removal is empty again once the request has been made.
  EXPECT_EQ(h.probe.featuresToRemove(), Strings{});
}

// The history hears of every row the pull wrote: additions (a dependency failure as an error with
// its code), updates and withdrawals; unchanged, waiting and skipped applications are no events.
TEST_F(PullScenarioTest, TellsTheHistoryWhatItAddedUpdatedAndWithdrew) {
  // Each event below reads as kind, application, policy, context, sequence number, status and
  // code; the code is empty except for N2, which leaves a trailing space on the other lines.
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  std::vector<std::string> events;
  for (const history::Event& e : h.history->Events()) {
    events.push_back(e.kind + " " + e.applicationId + " " + e.policyId + " " + e.contextId + " " +
                     std::to_string(e.sequenceId) + " " + e.status + " " + e.code);
  }
  // Sorted so that the test does not depend on the order in which additions, updates and removals
  // are applied.
  std::sort(events.begin(), events.end());
  // Four additions, three updates and six withdrawals. L11 is among them although its status stays
  // the same, because its row is written again.
  EXPECT_EQ(events, (Strings{"added N1 P6 c12 1 to_add ", "added N2 P7 c13 1 error ErrDependencySync",
                             "added N4 P8 c15 1 to_add ", "added N7 P6 c18 1 to_add ",
                             "updated L2 P1 c2 1 to_update ", "updated L4 P2 c4 2 to_update ",
                             "updated new-3 P1 c3 1 to_update ", "withdrawn L10 P5 c10 1 to_remove_without_revokation ",
                             "withdrawn L11 P5 c11 1 removing ", "withdrawn L6 P3 c6 1 to_delete ",
                             "withdrawn L7 P3 c7 1 to_delete ", "withdrawn L8 P4 c8 1 to_delete ",
                             "withdrawn L9 P5 c9 1 to_delete "}));
  for (const history::Event& e : h.history->Events()) {
    // P8 is the one policy of another type among those that have events.
    EXPECT_EQ(e.policyType, e.policyId == "P8" ? "policy.features.only" : "policy.backup") << e.applicationId;
  }
}

// c5 was disabled one minute before the start, so the first pull leaves it deployed. After another
// hour it has been disabled for 61 minutes, and the delayed pull revokes it.
TEST_F(PullScenarioTest, DelayedPullRevokesTheApplicationOnceTheGraceHasPassed) {
  loop::StopSignal ctx;
  h.manager.StartLoop(ctx);
  // Steps are run by hand until one reports something other than Ran, which drains the queued work
  // without a thread.
  while (h.manager.LoopStep(false) == Manager::StepOutcome::Ran) {
  }
  EXPECT_EQ(h.Row("c5", "P3").Status, ApplicationStatus::Deployed);
  // Both must move: the clock decides how long the application has been disabled, and the timers
  // release the delayed pull.
  h.clock->Advance(hours(1));
  h.timers->Advance(hours(1));
  while (h.manager.LoopStep(false) == Manager::StepOutcome::Ran) {
  }
  EXPECT_EQ(h.Row("c5", "P3").Status, ApplicationStatus::ToDelete);
  // One pull before the time was moved and one after it; a third would mean that the delayed pull
  // queued itself again.
  EXPECT_EQ(h.Count("Starting pull by POLM call"), 2u);
  h.manager.EndLoop();
}

TEST_F(PullScenarioTest, StorageFailuresMidPullLeaveConsistentRowsAndTheNextPullCompletes) {
  // Each pair is an operation and the id for which it fails; the same operation still works for
  // other rows.
  h.storage->failingFor = {{"AddApplication", "N1"}, {"UpdateApplication", "L4"}, {"UpdatePolicy", "P1"}};
  const std::string p2Document = h.storage->Pol("P2")->JSON;
  ASSERT_FALSE(p2Document.empty());
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  // A failed application row is simply missing; a failed application update keeps the old row
  // and puts the old policy version back, so that the next pull sees the change again (and
  // releases the old version's dependencies then); a failed policy update leaves its applications
  // untouched, so none goes out with the old document.
  EXPECT_EQ(h.storage->App("c12", "P6"), nullptr);
  EXPECT_EQ(h.Row("c18", "P6").Status, ApplicationStatus::ToAdd);  // same policy, stored
  // Sequence number 1 is still below POLM's 2, so the next pull finds the difference again.
  EXPECT_EQ(h.Row("c4", "P2").SequenceID, 1);
  EXPECT_EQ(h.Row("c4", "P2").Status, ApplicationStatus::Deployed);
  EXPECT_EQ(h.storage->Pol("P2")->LSFeatures, (Strings{"x", "y"}));
  EXPECT_EQ(h.storage->Pol("P2")->JSON, p2Document) << "the old version goes back whole";
  // P2 is back at its old version, which still lists these dependencies, so none may be released
  // yet.
  EXPECT_EQ(h.creds->Removed(), Strings{});
  EXPECT_EQ(h.Row("c2", "P1").Status, ApplicationStatus::Error);
  EXPECT_EQ(h.storage->App("c3", "P1")->ID, "old-3");
  EXPECT_EQ(h.Count("[updateApps] Could not update application on local storage"), 1u);
  // c1 is not counted although it shares P1, because an unchanged application does not lead to a
  // policy write.
  EXPECT_EQ(h.Count("[updateApps] Error while updating policy"), 2u);  // c2 and c3

  // With the failures gone, a second pull must reach the same end state as an undisturbed one.
  h.storage->failingFor.clear();
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  EXPECT_EQ(h.Row("c12", "P6").Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(h.Row("c4", "P2").SequenceID, 2);
  EXPECT_EQ(h.Row("c4", "P2").Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(h.storage->Pol("P2")->LSFeatures, Strings{"y"});
  EXPECT_EQ(h.creds->Removed(), (Strings{"C-old@P2", "C-shared@P2"}));
  // The first pull stored only three of the four additions; N1 now makes up the fifteen rows.
  EXPECT_EQ(h.storage->apps.size(), 15u);
}

// Each case breaks one step and checks three separate outcomes: what the pull returns, what it
// logs about applying the difference, and whether any application row changed.
TEST_F(PullScenarioTest, FailuresOfWholeListsAndOfSteps) {
  struct Case {
    const char* name;
    // Runs after the scenario has been copied into the harness, so a case can override what it
    // needs.
    std::function<void(PullHarness&)> arrange;
    std::string pullError;  // "" for success
    std::string appliedError;  // the logged error of applying the difference, "" for none
    bool anyRowChanged;
  };
  // A failed task cleanup is not returned by the pull, yet no row changes, since it stops the work
  // before the lists. With the policies down, additions and updates both fail but removals are
  // still applied, so rows change. The service code inside the 503 text must survive in the
  // returned message.
  const std::vector<Case> cases = {
      {"local list", [](PullHarness& h) { h.storage->failing = {"ListApplications"}; },
       "fetching local applications: ListApplications failed: disk I/O error", "", false},
      {"centralized list",
       [](PullHarness& h) { h.polm->listError = Error("GET /apps: 503 {\"code\":\"NETWORK_UNAVAILABLE\"}"); },
       "fetching centralized applications: GET /apps: 503 {\"code\":\"NETWORK_UNAVAILABLE\"}", "", false},
      {"completed tasks", [](PullHarness& h) { h.sched->error = Error("tasks down"); }, "",
       "failed to cleanup completed tasks failed to verify which of tasks are completed [T1 T2] tasks down", false},
      {"policies", [](PullHarness& h) { h.polm->policiesError = Error("policies down"); },
       "fetching policy: policies down", "failed to add apps: policies down\nfailed to update apps: policies down",
       true},
      {"install not ready", [](PullHarness& h) { h.update->installReply = {OperationStatus::NotReady, {}, {}}; },
       "cannot install features []. updatectrl status not_ready", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's harness of the same name, which serves only as the source of rows here.
    // Each case thus starts from the untouched scenario.
    PullHarness h;
    h.storage->apps = PullScenarioTest::h.storage->apps;
    h.storage->policies = PullScenarioTest::h.storage->policies;
    h.storage->tasks = PullScenarioTest::h.storage->tasks;
    h.polm->apps = PullScenarioTest::h.polm->apps;
    h.polm->policies = PullScenarioTest::h.polm->policies;
    c.arrange(h);
    // Taken after the arrangement, so only changes made by the pull count.
    const auto before = h.storage->apps;
    Error err = h.manager.SyncPolicyStateWithPOLM();
    EXPECT_EQ(err.message(), c.pullError);
    auto applied = RecordsWith(*h.sink, "[SyncPolicyStateWithPOLM] applying state difference");
    // No such record stands for an empty expected error.
    EXPECT_EQ(applied.empty() ? "" : applied[0].value("error", ""), c.appliedError);
    EXPECT_EQ(h.storage->apps != before, c.anyRowChanged);
  }
}

// With no task stored the scheduling client is still asked once, with an empty list. No feature is
// needed, so no install request goes out, and that still counts as success: the removal of "old"
// follows.
TEST(PullTest, NothingAnywhereStillCleansTasksAndChecksUnusedFeatures) {
  PullHarness h;
  h.probe.featuresToRemove() = {"old"};
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  EXPECT_EQ(h.Count("Nothing changed"), 1u);
  EXPECT_EQ(h.sched->asked, std::vector<Strings>{Strings{}});
  EXPECT_TRUE(h.update->installs.empty());
  ASSERT_EQ(h.update->removals.size(), 1u);
  EXPECT_EQ(h.update->removals[0].first, Strings{"old"});
}

// The missing update client makes the pull return an error, but only after the new application has
// been stored. Without a scheduling client the task list is left as it is.
TEST(PullTest, WithoutUpdateControllerOrSchedulingClientAPullStillAppliesTheDifference) {
  PullHarness h;
  ManagerDeps deps = h.Deps(h.polm);
  deps.updateClient = nullptr;
  deps.schedClient = nullptr;
  // A second manager over the same fakes as the harness, so its effects can be read through `h`.
  Manager manager(std::move(deps), PullHarness::Settings());
  h.storage->tasks = {{"T1", "S1", "a"}};
  h.polm->policies = {{"P8", Pol({"P8", "policy.features.only", true, "f1"})}};
  h.polm->apps = {App({"N4", "c15", "P8", "policy.features.only"})};
  EXPECT_EQ(manager.SyncPolicyStateWithPOLM().message(), "cannot install features []. updatectrl status error");
  EXPECT_EQ(h.Row("c15", "P8").Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(h.storage->tasks.size(), 1u);
}

TEST(PullTest, AddingAppliesTheFiltersBeforeAskingPOLM) {
  PullHarness h;
  // An empty list ends before any request to POLM. A list of nothing but disabled applications
  // does ask, with no policy ids.
  EXPECT_FALSE(h.probe.addApps({}));
  EXPECT_TRUE(h.polm->policyRequests.empty());
  EXPECT_FALSE(h.probe.addApps({App({"a", "c1", "P1", "t", false}), App({"b", "c2", "P2", "t", false})}));
  EXPECT_EQ(h.polm->policyRequests, std::vector<Strings>{Strings{}});
  EXPECT_TRUE(h.storage->apps.empty());
  // A policy stored for another context is not replaced by POLM's differing copy.
  h.storage->policies = {Pol({"P1", "t", true, "old"})};
  h.polm->policies = {{"P1", Pol({"P1", "t", true, "new"})}};
  EXPECT_FALSE(h.probe.addApps({App({"a", "c1", "P1"})}));
  // Adding reuses the policy row it finds; replacing it is left to the update path, which also
  // deals with the dependencies and features of the old version.
  EXPECT_EQ(h.storage->Pol("P1")->LSFeatures, Strings{"old"});
  // A policy row that cannot be read or written keeps the application out, for the next pull
  // to add it whole.
  h.polm->policies.emplace("P2", Pol({"P2"}));
  for (const char* op : {"GetPolicy", "AddPolicy"}) {
    h.storage->failingFor = {{op, "P2"}};
    // No error comes back although the application is left out: the failure shows in the log, and
    // no application row is left without its policy.
    EXPECT_FALSE(h.probe.addApps({App({"b", "c1", "P2"})}));
    EXPECT_EQ(h.storage->App("c1", "P2"), nullptr) << op;
    EXPECT_EQ(h.storage->Pol("P2"), nullptr) << op;
  }
  EXPECT_EQ(h.Count("[addApps] Could not get policy from local storage"), 1u);
  EXPECT_EQ(h.Count("[addApps] Could not add policy to local storage"), 1u);
  h.storage->failingFor.clear();
  // The same call succeeds once storage works, which shows that the failed attempts left nothing
  // in the way.
  EXPECT_FALSE(h.probe.addApps({App({"b", "c1", "P2"})}));
  EXPECT_NE(h.storage->App("c1", "P2"), nullptr);
  EXPECT_NE(h.storage->Pol("P2"), nullptr);
}

// A pull that finds nothing changed lists the stored applications and policies once each and reads
// no row on its own; when the policies cannot be listed, each look-up reads its own row, so a
// damaged policy fails only its own applications.
TEST(PullTest, UnchangedPullReadsEveryStoredRowOnce) {
  PullHarness h;
  h.storage->policies = {Pol({"P1", "t", true, "f1"}), Pol({"P2", "t", true, "f2"})};
  h.polm->policies = {{"P1", Pol({"P1", "t", true, "f1"})}, {"P2", Pol({"P2", "t", true, "f2"})}};
  // Two contexts by two policies give four applications, so a read per application would show in
  // the counts.
  for (const char* c : {"c1", "c2"}) {
    for (const char* p : {"P1", "P2"}) {
      h.storage->apps.push_back(App({std::string(c) + p, c, p}, ApplicationStatus::Completed, true));
      h.polm->apps.push_back(App({std::string(c) + p, c, p}));
    }
  }
  auto calls = [&] {
    std::map<std::string, int> out;
    for (const std::string& op : h.storage->calls) ++out[op];
    // Cleared on each reading, so the next count covers only the second pull.
    h.storage->calls.clear();
    return out;
  };
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  EXPECT_EQ(h.Count("[updateApps] Application not changed"), 4u);
  EXPECT_EQ(h.probe.installedFeatures(), (Strings{"f1", "f2"}));
  // The whole map is compared, so any single-row read or any write would fail the test too.
  EXPECT_EQ(calls(), (std::map<std::string, int>{{"ListApplications", 1}, {"ListPolicies", 1}, {"ListTasks", 1}}));

  // Without the policy listing the cache has to read rows one by one, and P1 cannot be read.
  h.storage->failing = {"ListPolicies"};
  h.storage->failingFor = {{"GetPolicy", "P1"}};
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  // Four from the first pull plus the two applications of P2 from the second.
  EXPECT_EQ(h.Count("[updateApps] Application not changed"), 6u);
  EXPECT_EQ(h.Count("[updateApps] Error while getting policy from local storage"), 2u);
  // A failed read is not remembered, while a successful one is: four tries for P1 plus one read
  // for P2.
  EXPECT_EQ(calls()["GetPolicy"], 5);  // P2 is read once, the damaged P1 on each of its four look-ups
}

// The pull keeps a fetched policy without its document only when the document is the stored one:
// a change that keeps the document's length is still written, and goes out with the redeployment.
TEST(PullTest, AChangedDocumentOfTheStoredLengthIsWritten) {
  PullHarness h;
  h.storage->policies = {Pol({"P1", "t", true, "f1|f2"})};
  // The same two features in the other order give a document of equal length but different
  // content.
  h.polm->policies = {{"P1", Pol({"P1", "t", true, "f2|f1"})}};
  h.storage->apps = {App({"a", "c1", "P1"}, ApplicationStatus::Deployed, true)};
  h.polm->apps = {App({"a", "c1", "P1", "t", true, 2})};
  const std::string fetched = h.polm->policies.at("P1").JSON;
  // These two checks guard the setup: if the lengths differed or the texts matched, the test would
  // no longer cover the case it is meant for.
  ASSERT_EQ(h.storage->Pol("P1")->JSON.size(), fetched.size());
  ASSERT_NE(h.storage->Pol("P1")->JSON, fetched);

  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  EXPECT_EQ(h.Row("c1", "P1").Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(h.storage->Pol("P1")->JSON, fetched);
}

TEST(PullTest, ThreeDisabledApplicationsWithinTheGraceQueueOneDelayedPull) {
  PullHarness h;
  h.storage->policies = {Pol({"P1"})};
  h.polm->policies = {{"P1", Pol({"P1"})}};
  std::vector<model::Application> apps;
  for (const char* c : {"c1", "c2", "c3"}) {
    h.storage->apps.push_back(App({std::string("id-") + c, c, "P1"}, ApplicationStatus::Deployed, true));
    // Disabled five minutes ago, well within the grace of one hour.
    apps.push_back(App({std::string("id-") + c, c, "P1", "policy.backup", false, 1, Ago(minutes(5))}));
  }
  EXPECT_FALSE(h.probe.updateApps(apps));
  // Three waiting applications share one timer, and the delay is logged once.
  EXPECT_EQ(h.timers->Pending(), 1u);
  EXPECT_EQ(h.Count("Sync Applications delayed to be reexecuted in 1h0m0s"), 1u);

  // With no grace configured they are revoked at once.
  ManagerSettings s = PullHarness::Settings();
  // With a zero grace, five minutes already lie past it.
  s.delayToRevoke = Duration::zero();
  PullHarness now(s);
  // The rows can be copied from the first harness because waiting has not changed them.
  now.storage->apps = h.storage->apps;
  now.storage->policies = h.storage->policies;
  now.polm->policies = h.polm->policies;
  EXPECT_FALSE(now.probe.updateApps(apps));
  EXPECT_EQ(now.timers->Pending(), 0u);
  for (const char* c : {"c1", "c2", "c3"}) EXPECT_EQ(now.Row(c, "P1").Status, ApplicationStatus::ToDelete);
}

TEST(PullTest, DroppedFeatureIsScheduledOnceForTwoApplicationsOfThePolicy) {
  PullHarness h;
  h.storage->policies = {Pol({"P1", "t", true, "x|y"})};
  h.polm->policies = {{"P1", Pol({"P1", "t", true, "y", {}, 2})}};
  h.storage->apps = {App({"a", "c1", "P1"}, ApplicationStatus::Deployed), App({"b", "c2", "P1"}, ApplicationStatus::Deployed)};
  // An entry already waiting must stay, and the dropped feature goes behind it.
  h.probe.featuresToRemove() = {"z"};
  EXPECT_FALSE(h.probe.updateApps({App({"a", "c1", "P1", "t", true, 2}), App({"b", "c2", "P1", "t", true, 2})}));
  // x appears once even though both applications move to the new version of P1; y is still listed
  // there and is not scheduled.
  EXPECT_EQ(h.probe.featuresToRemove(), (Strings{"z", "x"}));
  EXPECT_EQ(h.Count("[updateApps] Features dropped by in-place policy update, scheduling removal"), 1u);
}

TEST(PullTest, OnePolicyDifferenceAndPolicyRefresh) {
  PullHarness h;
  h.storage->apps = {App({"a", "c1", "P1"}, ApplicationStatus::Deployed), App({"b", "c2", "P1"}, ApplicationStatus::Deployed)};
  h.storage->policies = {Pol({"P1"})};
  h.polm->apps = {App({"a", "c1", "P1"}), App({"b", "c2", "P1", "t", false}), App({"c", "c3", "P1"})};
  // a is in both lists, b is disabled in POLM and c is not stored yet, which gives one entry for
  // each part of the difference.
  Result<Difference> diff = h.probe.getDifferenceOnePolicy("P1", {"c1", "c2", "c3"});
  ASSERT_TRUE(diff);
  // The disabled application is removed at once, without the grace delay.
  ASSERT_EQ(diff->toRemove.size(), 1u);
  EXPECT_EQ(diff->toRemove[0].ID, "b");
  EXPECT_EQ(diff->toAdd.size(), 1u);
  EXPECT_EQ(diff->toUpdate.size(), 1u);
  h.storage->failing = {"GetApplicationsByPolicyID"};
  EXPECT_EQ(h.probe.getDifferenceOnePolicy("P1", {}).error().message(),
            "failed to fetch local applications: GetApplicationsByPolicyID failed: disk I/O error");

  h.polm->policies = {{"P1", Pol({"P1"})}, {"P2", Pol({"P2", "t", false})}, {"P3", Pol({"P3", "t", true, "f"})}};
  // Earlier reads are cleared so that the check below sees only the calls of fetchOrUpdatePolicy.
  h.storage->calls.clear();
  auto [unchanged, err1] = h.probe.fetchOrUpdatePolicy("P1");
  EXPECT_FALSE(err1);
  EXPECT_EQ(h.storage->calls, Strings{"GetPolicy"});  // nothing written
  // P2 is not stored and disabled: the fetched policy comes back together with the error, and no
  // row is written.
  auto [disabled, err2] = h.probe.fetchOrUpdatePolicy("P2");
  EXPECT_TRUE(err2.Has(ErrPolicyIsDisabled()));
  EXPECT_EQ(disabled.ID, "P2");
  EXPECT_EQ(h.storage->Pol("P2"), nullptr);
  auto [added, err3] = h.probe.fetchOrUpdatePolicy("P3");
  EXPECT_FALSE(err3);
  EXPECT_NE(h.storage->Pol("P3"), nullptr);
  // A differing version of a stored policy is written over it.
  h.polm->policies["P3"] = Pol({"P3", "t", true, "g"});
  EXPECT_FALSE(h.probe.fetchOrUpdatePolicy("P3").second);
  EXPECT_EQ(h.storage->Pol("P3")->LSFeatures, Strings{"g"});
  EXPECT_EQ(h.probe.fetchOrUpdatePolicy("P9").second.message(),
            "fetchOrUpdatePolicy: Policy isn't present in POLM: P9");
}

// The failure for a must not keep b from being written. b was in Error, so it goes to removal
// without revocation.
TEST(PullTest, RemovalWritesEveryRecordAndNamesTheOnesThatFailed) {
  PullHarness h;
  h.storage->apps = {App({"a", "c1", "P1"}, ApplicationStatus::Deployed), App({"b", "c2", "P1"}, ApplicationStatus::Error)};
  h.storage->failingFor = {{"UpdateApplication", "a"}};
  Error err = h.probe.removeApps(h.storage->apps);
  EXPECT_EQ(err.message(), "could not update application \"a\" on local storage: UpdateApplication failed for a");
  EXPECT_EQ(h.Row("c2", "P1").Status, ApplicationStatus::ToRemoveWithoutRevokation);
}

TEST(DependenciesTest, FailuresAreJoinedAndAPolicysOwnCopiesGoWhateverOthersList) {
  PullHarness h;
  h.creds->failingPaths = {"bad1", "bad2"};
  // The good entry stands between two bad ones, so it is cached only if the first failure does not
  // end the loop. The entry for store "x" is skipped with a log record and is no error.
  model::Policy policy = Pol({"P1", "t", true, "", {{kCreds, "bad1"}, {kCreds, "ok"}, {kCreds, "bad2"}, {"x", "y"}}});
  Error err = h.probe.ensureDependenciesCreation(policy);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().ends_with(": Failed to fetch dependencies")) << err.message();
  EXPECT_NE(err.message().find("cannot cache bad1"), std::string::npos);
  EXPECT_NE(err.message().find("cannot cache bad2"), std::string::npos);
  EXPECT_EQ(h.creds->Cached(), Strings{"ok@P1"});
  EXPECT_EQ(h.Count("Skipping caching of dependency"), 1u);

  h.creds->failingPaths.clear();
  h.storage->policies = {Pol({"P8", "t", true, "", {{kCreds, "shared"}}})};
  // P8 lists the same path, yet P7's copy is released, since copies are kept per policy. The
  // expected list is not in the order of the policy's own list.
  EXPECT_FALSE(h.probe.ensureDependenciesDeletion(Pol({"P7", "t", true, "", {{kCreds, "shared"}, {kCreds, "own"}}})));
  EXPECT_EQ(h.creds->Removed(), (Strings{"own@P7", "shared@P7"}));
}

// A pull goes on past the applications that it cannot store (each is tried, logged and offered
// again by the next pull) and ends without error for the loop, but its record tells the shortfall.
TEST(PullTest, NewApplicationsThatCannotBeStoredAreThePullsShortfall) {
  // The pull is driven through ManagerSteps, whose TakeShortfall hands out what the last pull
  // could not apply and leaves nothing for a second call.
  PullHarness h;
  ManagerSteps steps(h.manager);
  h.polm->policies = {{"P1", Pol({"P1"})}};
  h.polm->apps = {App({"a", "c1", "P1"}), App({"b", "c2", "P1"}), App({"c", "c3", "P1"})};

  h.storage->failingFor = {{"AddPolicy", "P1"}};  // a full disk: nothing can be stored
  EXPECT_FALSE(steps.SyncPolicyStateWithPOLM());
  // One record per application: the failed policy write is tried again for each of the three.
  EXPECT_EQ(h.Count("[addApps] Could not add policy to local storage"), 3u);
  EXPECT_EQ(steps.TakeShortfall().message(), "could not store 3 of 3 new applications: AddPolicy failed for P1");
  EXPECT_FALSE(steps.TakeShortfall()) << "taken once";

  // Now P1 can be stored and only b fails, so two are stored and the text counts 1 of 3.
  h.storage->failingFor = {{"AddApplication", "b"}};
  EXPECT_FALSE(steps.SyncPolicyStateWithPOLM());
  EXPECT_EQ(steps.TakeShortfall().message(), "could not store 1 of 3 new applications: AddApplication failed for b");
  EXPECT_NE(h.storage->App("c1", "P1"), nullptr);
  EXPECT_EQ(h.storage->App("c2", "P1"), nullptr);

  h.storage->failingFor.clear();
  EXPECT_FALSE(steps.SyncPolicyStateWithPOLM());
  // b is the only addition left, and its success leaves no shortfall from the earlier pulls.
  EXPECT_FALSE(steps.TakeShortfall());
  EXPECT_NE(h.storage->App("c2", "P1"), nullptr);
}

}  // namespace
}  // namespace plovet::manager
