#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manager/manager_steps.h"
#include "manager/push_fakes.h"
#include "storage/migrate.h"

namespace plovet::manager {
namespace {

using S = model::ApplicationStatus;
using pushtest::PushHarness;

model::Application Doc(const std::string& ctx, const std::string& policyID, const std::string& type, S status,
                       bool everDeployed) {
  auto app = model::NewApplicationFromJSON(R"({"id":"app-)" + ctx + R"(","context":{"id":")" + ctx +
                                           R"(","type":"machine"},"policy":{"id":")" + policyID + R"(","type":")" +
                                           type + R"("},"enabled":true,"sequenceId":7})");
  EXPECT_TRUE(app.has_value());
  app->Status = status;
  app->EverDeployed = everDeployed;
  return *app;
}

model::Policy PolicyDoc(const std::string& id, const std::string& type) {
  auto policy = model::NewPolicyFromJSON(
      R"({"id":")" + id + R"(","type":")" + type +
      R"(","enabled":true,"externalDependencies":[{"namespace":"credentials_store","path":"/creds/)" + id +
      R"(","tenantId":"t","timestamp":"2030-01-01T00:00:00Z"}]})");
  EXPECT_TRUE(policy.has_value());
  return *policy;
}

// A manager on the real database with the push's fakes for everything else.
struct SqlitePush {
  SqlitePush() {
    auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
    EXPECT_TRUE(db.has_value()) << db.error().message();
    st = *db;
    ManagerDeps deps;
    deps.steps = h.steps;
    deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
    deps.timers = h.timers;
    deps.storage = st;
    deps.polmClient = h.polm;
    deps.unitsClient = h.units;
    deps.dependencyReleaser = h.releaser;
    deps.clock = h.clock;
    manager = std::make_unique<Manager>(std::move(deps), PushHarness::Settings());
  }
  model::Application Row(const std::string& policyID, const std::string& ctx) {
    auto app = st->FindApplication(policyID, ctx);
    EXPECT_TRUE(app.has_value()) << ctx;
    return app.value_or(model::Application{});
  }

  plovet::testing::TempDir dir;
  std::shared_ptr<storage::Storage> st;
  PushHarness h{std::make_shared<pushtest::FakeStorage>(), PushHarness::Settings()};
  std::unique_ptr<Manager> manager;
};

// What a push cut short leaves must let the next run go on: an application whose first
// deployment got no answer counts as deployed when it is removed, and a policy whose last
// application went before the policy row did is removed, with its dependencies, at start-up.
TEST(PushSqliteTest, WhatAnInterruptedPushLeavesIsCarriedOnByTheNextRun) {
  SqlitePush p;
  ASSERT_FALSE(p.st->AddPolicy(PolicyDoc("kept", "type.a")));
  ASSERT_FALSE(p.st->AddPolicy(PolicyDoc("orphan", "type.a")));
  ASSERT_FALSE(p.st->AddApplication(Doc("slow", "kept", "type.a", S::ToAdd, false)));
  p.h.units->Answer("slow", Error("Post \"http://unit/deployment\": context deadline exceeded"));

  ASSERT_FALSE(p.manager->DeployPolicyStateToUnits());
  model::Application slow = p.Row("kept", "slow");
  EXPECT_EQ(slow.Status, S::ToAdd);
  EXPECT_TRUE(slow.EverDeployed);
  slow.TravelToRevokeStatus();
  EXPECT_EQ(slow.Status, S::ToDelete);

  ManagerSteps(*p.manager).PrepareLoop();
  EXPECT_TRUE(p.st->GetPolicy("kept").has_value());
  EXPECT_TRUE(p.st->GetPolicy("orphan").error().Has(storage::ErrEntityNotFound()));
  auto orphanDeps = p.st->GetDependenciesForPolicy("orphan");
  ASSERT_TRUE(orphanDeps.has_value());
  EXPECT_TRUE(orphanDeps->empty());
  EXPECT_EQ(p.h.releaser->released, std::vector<std::string>{"orphan"});
}

// A push and a report over the real database: the outcome rows, and the removal of the last
// application of a policy with the policy and its dependency rows.
TEST(PushSqliteTest, APushAndAReportSettleEveryRowOfTheDatabase) {
  SqlitePush p;
  std::shared_ptr<storage::Storage> st = p.st;
  PushHarness& h = p.h;
  Manager& manager = *p.manager;
  ASSERT_FALSE(st->AddPolicy(PolicyDoc("shared", "type.report")));
  ASSERT_FALSE(st->AddPolicy(PolicyDoc("alone", "type.a")));
  ASSERT_FALSE(st->AddApplication(Doc("new", "shared", "type.report", S::ToAdd, false)));
  ASSERT_FALSE(st->AddApplication(Doc("old", "shared", "type.report", S::ToDelete, true)));
  ASSERT_FALSE(st->AddApplication(Doc("last", "alone", "type.a", S::ToDelete, true)));

  ASSERT_FALSE(manager.DeployPolicyStateToUnits());
  // Removals first; rows of one status come in no defined order.
  auto calls = h.units->Take();
  ASSERT_EQ(calls.size(), 3u);
  std::sort(calls.begin(), calls.end() - 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"last removing", "old removing", "new adding"}));
  ASSERT_FALSE(manager.Report());

  auto apps = st->ListApplications();
  ASSERT_TRUE(apps.has_value());
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].ContextID, "new");
  EXPECT_EQ((*apps)[0].Status, S::Completed);
  EXPECT_TRUE((*apps)[0].EverDeployed);
  ASSERT_EQ(h.polm->patches.size(), 1u);
  EXPECT_EQ(h.polm->patches[0].state, S::Deployed);

  EXPECT_TRUE(st->GetPolicy("shared").has_value());
  EXPECT_TRUE(st->GetPolicy("alone").error().Has(storage::ErrEntityNotFound()));
  auto deps_of_alone = st->GetDependenciesForPolicy("alone");
  ASSERT_TRUE(deps_of_alone.has_value());
  EXPECT_TRUE(deps_of_alone->empty());
  EXPECT_EQ(h.releaser->released, std::vector<std::string>{"alone"});
}

}  // namespace
}  // namespace plovet::manager
