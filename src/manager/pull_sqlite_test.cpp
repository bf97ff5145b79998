/*
 * Checks one whole pull against a real database instead of the harness's fake storage. The test
 * seeds policies and applications, gives the fake POLM a newer state, runs SyncPolicyStateWithPOLM
 * and compares the rows that storage then returns. No push runs, so the statuses seen are the
 * waiting ones the pull leaves behind. A second pull with the same input must leave the checked
 * rows alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manager/pull_test_support.h"
#include "storage/migrate.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;
using Strings = std::vector<std::string>;

// A pull over the real database: rows found by identity, a changed id, dependency rows replaced
// with the new policy version, and deployment errors that read back.
TEST(PullSqliteTest, APullLeavesTheDocumentedRowsInTheDatabase) {
  // Declared before the storage handles, so it is destroyed after them.
  plovet::testing::TempDir dir;
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::shared_ptr<storage::Storage> st = *db;
  ASSERT_FALSE(st->AddPolicy(Pol({"P1"})));
  ASSERT_FALSE(st->AddPolicy(Pol({"P2", "policy.backup", true, "x|y", {{"credentials_store", "C-old"}}})));
  ASSERT_FALSE(st->AddPolicy(Pol({"P5"})));
  // Shares context c3 and policy P1 with the incoming new-3, so the pull has to match the two by
  // that pair and carry EverDeployed over.
  ASSERT_FALSE(st->AddApplication(App({"old-3", "c3", "P1"}, ApplicationStatus::Completed, true)));
  ASSERT_FALSE(st->AddApplication(App({"L4", "c4", "P2"}, ApplicationStatus::Deployed, true)));
  ASSERT_FALSE(st->AddApplication(App({"L9", "c9", "P5"}, ApplicationStatus::Deployed, true)));
  // Never deployed, so once POLM no longer lists it the row becomes ToRemoveWithoutRevokation,
  // while the deployed L9 becomes ToDelete.
  ASSERT_FALSE(st->AddApplication(App({"L10", "c10", "P5"}, ApplicationStatus::ToAdd)));

  PullHarness h;
  h.polm->policies = {{"P1", Pol({"P1"})},
                      {"P2", Pol({"P2", "policy.backup", true, "y", {{"credentials_store", "C-new"}}, 2})},
                      {"P6", Pol({"P6", "policy.backup", true, "", {{"credentials_store", "C6"}}})},
                      {"P7", Pol({"P7", "policy.backup", true, "", {{"script_repository", "S7"}}})}};
  h.polm->apps = {App({"new-3", "c3", "P1"}), App({"L4", "c4", "P2", "policy.backup", true, 2}), App({"N1", "c12", "P6"}),
                  App({"N2", "c13", "P7"})};
  // P7 depends on S7, so N2 is expected to end in Error although P7 itself is stored.
  h.scripts->failingPaths = {"S7"};
  ManagerDeps deps = h.Deps(h.polm);
  // The harness's own manager keeps the fake storage; this second one shares the other fakes but
  // works on the database.
  deps.storage = st;
  Manager manager(std::move(deps), PullHarness::Settings());

  ASSERT_FALSE(manager.SyncPolicyStateWithPOLM());

  auto byID = [&](const std::string& id) { return st->GetApplicationByID(id); };
  ASSERT_TRUE(byID("new-3"));
  EXPECT_EQ(byID("new-3")->Status, ApplicationStatus::ToUpdate);
  EXPECT_TRUE(byID("new-3")->EverDeployed);
  EXPECT_TRUE(byID("old-3").error().Has(storage::ErrEntityNotFound()));
  EXPECT_EQ(byID("L4")->SequenceID, 2);
  EXPECT_EQ(byID("L4")->Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(st->GetDependenciesForPolicy("P2").value(),
            (std::map<std::string, Strings>{{"credentials_store", {"C-new"}}}));
  EXPECT_EQ(h.creds->Removed(), Strings{"C-old@P2"});
  EXPECT_EQ(byID("L9")->Status, ApplicationStatus::ToDelete);
  EXPECT_EQ(byID("L10")->Status, ApplicationStatus::ToRemoveWithoutRevokation);
  EXPECT_EQ(byID("N1")->Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(st->GetPolicy("P6")->ID, "P6");
  auto n2 = byID("N2");
  ASSERT_TRUE(n2);
  EXPECT_EQ(n2->Status, ApplicationStatus::Error);
  ASSERT_TRUE(n2->DeploymentError.has_value());
  EXPECT_EQ(n2->DeploymentError->Code, "ErrDependencySync");
  EXPECT_EQ(n2->DeploymentError->Domain, "General");
  EXPECT_EQ(st->GetPolicy("P7")->ID, "P7");
  // P2 goes from x|y to y, which leaves x as the one feature to remove.
  ASSERT_EQ(h.update->removals.size(), 1u);
  EXPECT_EQ(h.update->removals[0].first, Strings{"x"});

  // A second pull with nothing new changes nothing.
  ASSERT_FALSE(manager.SyncPolicyStateWithPOLM());
  EXPECT_EQ(byID("N1")->Status, ApplicationStatus::ToAdd);
  // The six are new-3, L4, L9, L10, N1 and N2; old-3 was replaced, not kept beside new-3.
  EXPECT_EQ(st->ListApplications()->size(), 6u);
}

}  // namespace
}  // namespace plovet::manager
