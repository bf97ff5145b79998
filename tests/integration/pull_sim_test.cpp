// A pull through the real POLM gateway, sign-on and retrying transport against the in-process
// stand-in, over a real database, with the real credentials cache: what rows, statuses and cached
// credentials it leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "deps/dependency_sync.h"
#include "gateways/credstore/client.h"
#include "gateways/polm/client.h"
#include "gateways/scriptrepo/client.h"
#include "gateways/sim_stack.h"
#include "manager/pull_test_support.h"
#include "sim/credstore_service.h"
#include "storage/migrate.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

constexpr char kSecret[] = "pa55:word";

// The defaults describe an application with nothing special about it; the test varies the enabled
// flag or the sequence number to make one case. The type is fixed to the one SetUp maps to a unit.
Json AppJson(const std::string& id, const std::string& context, const std::string& policy, bool enabled = true,
             int sequence = 1) {
  return Json{{"id", id},
              {"context", {{"id", context}, {"type", "machine"}}},
              {"policy", {{"id", policy}, {"type", "policy.backup"}}},
              {"enabled", enabled},
              {"sequenceId", sequence}};
}

Json PolicyJson(const std::string& id, const std::string& credential = "") {
  Json doc{{"id", id}, {"type", "policy.backup"}, {"enabled", true}, {"sequenceId", 1}, {"settings", {{"k", id}}}};
  // Without a credential the key is left out entirely, so only a policy given one has a dependency
  // to cache.
  if (!credential.empty()) {
    doc["externalDependencies"] = Json::array({{{"namespace", "credentials_store"},
                                                 {"path", credential},
                                                 {"tenantId", "t1"},
                                                 {"timestamp", "2030-01-01T00:00:00Z"}}});
  }
  return doc;
}

class PullSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the body can rely on the
    // stack, the database and the manager.
    ASSERT_TRUE(stack_.ok());
    auto db = storage::Init(dir_.File("plovet.db"), log::Logger::Discard());
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;

    config::Config config;
    // The same mapping goes to the POLM gateway through the config and to the manager through its
    // settings, so both work with the same policy types.
    config.PolicyMapping = {{"policy.backup", {config::ComponentUri{"/api/backup/v1", false}}}};
    ManagerSettings settings = PullHarness::Settings();
    // The test expects an application missing from the listing to be ToDelete after a single pull,
    // so revocation must not be delayed.
    settings.delayToRevoke = Duration::zero();
    settings.policyMapping = config.PolicyMapping;
    ManagerDeps deps = harness_.Deps(gateways::polm::NewClient(stack_.transport(), "AGENT-1", harness_.logger, config));
    // Replaces the harness's storage with the database that the test fills beforehand and reads
    // afterwards.
    deps.storage = db_;
    deps.dependencyCachers = deps::NewDependencyCachers(
        std::make_shared<gateways::credstore::Client>(gateways::credstore::kCredentialsStoreBasePath,
                                                      stack_.transport()),
        std::make_shared<gateways::scriptrepo::Client>(gateways::scriptrepo::kScriptExecutorBasePath,
                                                       stack_.transport()));
    manager_ = std::make_unique<Manager>(std::move(deps), settings);
  }

  // The stored row of an application; fails the test when there is none.
  model::Application Row(const std::string& id) {
    auto app = db_->GetApplicationByID(id);
    EXPECT_TRUE(app.has_value()) << id << ": " << app.error().message();
    // A missing row is recorded as a failure and replaced by a default one, so the remaining
    // checks still run.
    return app.value_or(model::Application{});
  }

  plovet::testing::SimStack stack_{Json::parse(R"({"services":{"credentials_store":{"external":[
      {"id":"C1","identity":"admin","secret":")" + Base64Encode(kSecret) + R"(","scope":{"type":"t","subType":"s"}}]}}})")};
  // Members are destroyed in reverse order: the manager first, then the database handle, then the
  // directory that holds its file, and last the stack whose transport the manager used.
  plovet::testing::TempDir dir_;
  std::shared_ptr<storage::Sqlite> db_;
  PullHarness harness_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(PullSimTest, APullStoresWhatPolmListsAndCachesTheCredentialsOfNewPolicies) {
  // What this machine had before the pull: all deployed and reported.
  for (const char* p : {"P1", "P2", "P3", "P4"}) ASSERT_FALSE(db_->AddPolicy(Pol({p})));
  // The database calls return an error that is true on failure, hence ASSERT_FALSE. Each id names
  // the case its row goes through in the pull; "old-id" is the row that POLM will list under
  // another id.
  ASSERT_FALSE(db_->AddApplication(App({"L-same", "ctx-same", "P1"}, ApplicationStatus::Completed, true)));
  ASSERT_FALSE(db_->AddApplication(App({"L-changed", "ctx-changed", "P2"}, ApplicationStatus::Completed, true)));
  ASSERT_FALSE(db_->AddApplication(App({"L-disabled", "ctx-disabled", "P3"}, ApplicationStatus::Completed, true)));
  ASSERT_FALSE(db_->AddApplication(App({"L-removed", "ctx-removed", "P4"}, ApplicationStatus::Completed, true)));
  ASSERT_FALSE(db_->AddApplication(App({"old-id", "ctx-moved", "P1"}, ApplicationStatus::Completed, true)));

  // Compared with the stored rows, L-changed comes with sequence 2, L-disabled is switched off,
  // and L-removed and its policy P4 are absent. The pair ctx-moved and P1 returns as new-id, and
  // N-new brings the only policy with a credential.
  ASSERT_FALSE(stack_.sim().MergeScenario(Json{
      {"services",
       {{"polm",
         {{"applications", {AppJson("L-same", "ctx-same", "P1"), AppJson("L-changed", "ctx-changed", "P2", true, 2),
                            AppJson("L-disabled", "ctx-disabled", "P3", false), AppJson("new-id", "ctx-moved", "P1"),
                            AppJson("N-new", "ctx-new", "P-new")}},
          {"policies", {PolicyJson("P1"), PolicyJson("P2"), PolicyJson("P3"), PolicyJson("P-new", "C1")}}}}}}}));

  // The pull runs on this thread and is finished when the call returns, so the rows can be checked
  // without polling.
  ASSERT_FALSE(manager_->SyncPolicyStateWithPOLM());

  // The listing asked for this agent's applications of the mapped types.
  auto listings = stack_.RequestsUnder("/api/policy_management/v2/applications");
  ASSERT_FALSE(listings.empty());
  EXPECT_THAT(listings[0].target, ::testing::HasSubstr("agentId=AGENT-1"));
  EXPECT_THAT(listings[0].target, ::testing::HasSubstr("policyTypes=policy.backup"));

  EXPECT_EQ(Row("L-same").Status, ApplicationStatus::Completed) << "unchanged: left alone";
  EXPECT_EQ(Row("L-changed").Status, ApplicationStatus::ToUpdate);
  EXPECT_EQ(Row("L-changed").SequenceID, 2);
  // Still listed but disabled ends in the same status as no longer listed.
  EXPECT_EQ(Row("L-disabled").Status, ApplicationStatus::ToDelete);
  EXPECT_EQ(Row("L-removed").Status, ApplicationStatus::ToDelete);
  // Checks for this particular error, so that another database failure does not pass for a missing
  // row.
  EXPECT_TRUE(db_->GetApplicationByID("old-id").error().Has(storage::ErrEntityNotFound()));
  // Context and policy are the same as in old-id, so the row was carried over rather than deleted
  // and added anew; a new one would be ToAdd, like N-new below.
  EXPECT_EQ(Row("new-id").ContextID, "ctx-moved");
  EXPECT_EQ(Row("new-id").Status, ApplicationStatus::ToUpdate);
  EXPECT_TRUE(Row("new-id").EverDeployed) << "the stored row keeps its history under the new id";

  model::Application added = Row("N-new");
  EXPECT_EQ(added.Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(added.PolicyType, "policy.backup");
  auto policy = db_->GetPolicy("P-new");
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  EXPECT_THAT(policy->JSON, ::testing::HasSubstr(R"("k")"));
  // Maps each namespace to the paths the policy needs there, taken from its externalDependencies.
  EXPECT_EQ(db_->GetDependenciesForPolicy("P-new").value(),
            (std::map<std::string, Strings>{{"credentials_store", {"C1"}}}));

  // The credential was copied to the local store under the policy's own id.
  auto store = stack_.sim().ServiceAs<sim::CredentialsStoreService>("credentials_store");
  ASSERT_NE(store, nullptr);
  // The local key joins the credential's path and the policy id: C1 and P-new give "C1@P-new".
  auto copy = store->Credential("local", "C1@P-new");
  ASSERT_TRUE(copy) << store->State().dump();
  EXPECT_EQ((*copy)["identity"], "admin");
  // The secret is compared in its base64 form, as the scenario supplied it.
  EXPECT_EQ((*copy)["secret"], Base64Encode(kSecret));

  // A second pull with nothing new changes nothing.
  ASSERT_FALSE(manager_->SyncPolicyStateWithPOLM());
  // Only pulls run here and nothing is pushed to a unit, so pending statuses must stay as the
  // first pull left them.
  EXPECT_EQ(Row("N-new").Status, ApplicationStatus::ToAdd);
  EXPECT_EQ(Row("L-same").Status, ApplicationStatus::Completed);
  EXPECT_EQ(Row("L-removed").Status, ApplicationStatus::ToDelete);
}

}  // namespace
}  // namespace plovet::manager
