#include "manager/planner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manager/pull_test_support.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;
using Strings = std::vector<std::string>;

// One line of a plan in a compact text, so that a table of them shows what was foreseen.
std::string Describe(const plan::PlannedChange& c) {
  std::string out = c.change + " " + c.policyType + " " + c.policyId + " " + c.contextId + " " + c.id + " seq " +
                    std::to_string(c.sequence);
  for (const std::string& d : c.differs) out += " differs:" + d;
  if (c.previousId) out += " was:" + *c.previousId;
  if (c.previousSequence) out += " was-seq:" + std::to_string(*c.previousSequence);
  if (c.reason) out += " reason:" + *c.reason;
  if (c.onUnit) out += *c.onUnit ? " on-unit" : " dropped";
  if (c.after) out += " after:" + *c.after;
  for (const std::string& f : c.features) out += " feature:" + f;
  return out;
}

// POLM's record with one more key in its document.
model::Application WithNote(model::Application app) {
  nlohmann::json doc = nlohmann::json::parse(app.JSON);
  doc["note"] = "changed";
  app.JSON = doc.dump();
  return app;
}

class PlannerTest : public ::testing::Test {
 protected:
  PlannerTest() {
    auto& st = *h.storage;
    st.policies = {Pol({"P1"}), Pol({"P2"})};
    st.apps = {
        App({"u1", "c1", "P1"}, ApplicationStatus::Deployed, true),
        App({"old-2", "c2", "P1"}, ApplicationStatus::Completed, true),
        App({"u3", "c3", "P1"}, ApplicationStatus::Deployed, true),
        App({"u4", "c4", "P1"}, ApplicationStatus::Error),
        App({"u5", "c5", "P1"}, ApplicationStatus::Deployed, true),
        App({"u6", "c6", "P1"}, ApplicationStatus::Deployed, true),
        App({"u7", "c7", "P2"}, ApplicationStatus::Deployed, true),
        App({"u8", "c8", "P1"}, ApplicationStatus::Deployed, true),
        App({"r1", "c9", "P1"}, ApplicationStatus::Deployed, true),
        App({"r2", "c10", "P1"}, ApplicationStatus::ToAdd),
        App({"r3", "c11", "P1"}, ApplicationStatus::ToDelete, true),
    };
    h.polm->policies = {{"P1", Pol({"P1"})},
                        {"P2", Pol({"P2", "policy.backup", false})},
                        {"P3", Pol({"P3", "policy.backup", true, "fw|av"})}};
    h.polm->apps = {
        App({"u1", "c1", "P1", "policy.backup", true, 2}),
        App({"new-2", "c2", "P1"}),
        App({"u3", "c3", "P1"}),
        App({"u4", "c4", "P1"}),
        // Disabled three hours ago, and half an hour ago (the revocation delay is an hour).
        App({"u5", "c5", "P1", "policy.backup", false, 1, "2030-06-01T09:00:00Z"}),
        App({"u6", "c6", "P1", "policy.backup", false, 1, "2030-06-01T11:30:00Z"}),
        App({"u7", "c7", "P2"}),
        WithNote(App({"u8", "c8", "P1", "policy.backup", true, 2})),
        App({"a1", "c20", "P3"}),
        App({"a2", "c21", "P1", "policy.backup", false}),
        App({"a3", "c22", "P2"}),
        App({"a4", "c23", "P9"}),
    };
  }

  Planner planner() { return Planner(h.storage, h.polm, std::chrono::hours(1), h.clock); }

  PullHarness h;
};

TEST_F(PlannerTest, ForeseesWhatThePullThenDoesAndWritesNothing) {
  auto made = planner().Compute();
  ASSERT_TRUE(made) << made.error().message();

  Strings lines;
  for (const auto& c : made->applications) lines.push_back(Describe(c));
  EXPECT_EQ(lines, (Strings{
                       "add policy.backup P3 c20 a1 seq 1 feature:fw feature:av",
                       "update policy.backup P1 c1 u1 seq 2 differs:sequence was-seq:1",
                       "update policy.backup P1 c2 new-2 seq 1 differs:id was:old-2 was-seq:1",
                       "update policy.backup P1 c4 u4 seq 1 differs:failed was-seq:1",
                       "update policy.backup P1 c8 u8 seq 2 differs:sequence differs:document was-seq:1",
                       "revoke policy.backup P1 c5 u5 seq 1 reason:disabled on-unit",
                       "revoke policy.backup P1 c6 u6 seq 1 reason:disabled on-unit after:2030-06-01T12:30:00Z",
                       "revoke policy.backup P2 c7 u7 seq 1 reason:policy_disabled on-unit",
                       "revoke policy.backup P1 c9 r1 seq 1 reason:withdrawn on-unit",
                       "revoke policy.backup P1 c10 r2 seq 1 reason:withdrawn dropped",
                   }));
  EXPECT_EQ(made->features, (Strings{"fw", "av"}));
  EXPECT_EQ(made->summary, (plan::PlanSummary{.add = 1, .update = 4, .revoke = 5, .unchanged = 1}));
  // Read only, and one request for the policies of the pull's add and update.
  for (const std::string& call : h.storage->calls) {
    EXPECT_TRUE(call == "ListApplications" || call == "FindApplication") << call;
  }
  EXPECT_EQ(h.polm->policyRequests, (std::vector<Strings>{{"P1", "P2", "P3", "P9"}}));
  EXPECT_TRUE(h.update->installs.empty());

  // The pull itself, on the same state: each planned line happens, and nothing else changes.
  std::map<std::string, ApplicationStatus> before;
  for (const auto& app : h.storage->apps) before[app.ContextID] = app.Status;
  ASSERT_FALSE(h.manager.SyncPolicyStateWithPOLM());
  std::map<std::string, const plan::PlannedChange*> planned;
  for (const auto& c : made->applications) planned[c.contextId] = &c;
  for (const auto& app : h.storage->apps) {
    SCOPED_TRACE(app.ContextID);
    auto line = planned.find(app.ContextID);
    if (line == planned.end()) {
      EXPECT_EQ(app.Status, before.at(app.ContextID));
      continue;
    }
    const plan::PlannedChange& c = *line->second;
    if (c.change == plan::kAdd) {
      EXPECT_EQ(app.Status, ApplicationStatus::ToAdd);
    } else if (c.change == plan::kUpdate) {
      EXPECT_EQ(app.Status, ApplicationStatus::ToUpdate);
      EXPECT_EQ(app.ID, c.id);
    } else if (c.after) {
      EXPECT_EQ(app.Status, before.at(app.ContextID)) << "revocation waits for the delay";
    } else {
      EXPECT_EQ(app.Status, *c.onUnit ? ApplicationStatus::ToDelete : ApplicationStatus::ToRemoveWithoutRevokation);
    }
    planned.erase(line);
  }
  EXPECT_TRUE(planned.empty()) << "planned but not stored: " << planned.begin()->first;
}

TEST_F(PlannerTest, NothingToDoGivesAnEmptyPlanWithoutAskingForPolicies) {
  h.storage->apps = {App({"u1", "c1", "P1"}, ApplicationStatus::Deployed, true)};
  h.polm->apps = {App({"u1", "c1", "P1"})};
  auto made = planner().Compute();
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_FALSE(made->HasChanges());
  EXPECT_EQ(made->summary, (plan::PlanSummary{.unchanged = 1}));

  h.storage->apps.clear();
  h.polm->apps.clear();
  h.polm->policyRequests.clear();
  made = planner().Compute();
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->HasChanges());
  EXPECT_TRUE(h.polm->policyRequests.empty());
}

TEST_F(PlannerTest, FailuresToReadEitherSideAreErrors) {
  struct Case {
    const char* name;
    std::function<void(PullHarness&)> arrange;
    const char* error;
  } cases[] = {
      {"stored applications", [](PullHarness& h) { h.storage->failing = {"ListApplications"}; },
       "reading the stored applications: ListApplications failed: disk I/O error"},
      {"policy manager's applications", [](PullHarness& h) { h.polm->listError = Error("NETWORK_UNAVAILABLE"); },
       "fetching centralized applications: NETWORK_UNAVAILABLE"},
      {"policies", [](PullHarness& h) { h.polm->policiesError = Error("status 500"); },
       "fetching policies: status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PullHarness fresh;
    fresh.storage->apps = h.storage->apps;
    fresh.polm->apps = h.polm->apps;
    c.arrange(fresh);
    auto made = Planner(fresh.storage, fresh.polm, std::chrono::hours(1), fresh.clock).Compute();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.error);
  }
}

}  // namespace
}  // namespace plovet::manager
