#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A push and a report over the real database: the outcome rows, and the removal of the last
// application of a policy with the policy and its dependency rows.
TEST(PushSqliteTest, APushAndAReportSettleEveryRowOfTheDatabase) {
  plovet::testing::TempDir dir;
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::shared_ptr<storage::Storage> st = *db;
  ASSERT_FALSE(st->AddPolicy(PolicyDoc("shared", "type.report")));
  ASSERT_FALSE(st->AddPolicy(PolicyDoc("alone", "type.a")));
  ASSERT_FALSE(st->AddApplication(Doc("new", "shared", "type.report", S::ToAdd, false)));
  ASSERT_FALSE(st->AddApplication(Doc("old", "shared", "type.report", S::ToDelete, true)));
  ASSERT_FALSE(st->AddApplication(Doc("last", "alone", "type.a", S::ToDelete, true)));

  PushHarness h(std::make_shared<pushtest::FakeStorage>(), PushHarness::Settings());
  ManagerDeps deps;
  deps.steps = h.steps;
  deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
  deps.timers = h.timers;
  deps.storage = st;
  deps.polmClient = h.polm;
  deps.unitsClient = h.units;
  deps.dependencyReleaser = h.releaser;
  deps.clock = h.clock;
  Manager manager(std::move(deps), PushHarness::Settings());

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
