// The dependency caches over the real sign-on client, retrying transport and gateways, against the
// in-process agent core stand-in over a unix socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "deps/credentials_cacher.h"
#include "deps/dependency_sync.h"
#include "gateways/orvane/client.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"
#include "sim/credstore_service.h"
#include "sim/orvane_sim.h"
#include "sim/script_executor_service.h"
#include "storage/migrate.h"
#include "testing/fakes.h"

namespace plovet::deps {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Joins DependencySync to the real cachers, gateway clients and sign-on client, with the simulator
// at the other end of the socket. A test can so check both the requests that were sent and the
// records that end up in the stores. Every test starts with one credential, C1, in the external
// store and an empty policy database.
class DepsSimIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    options.sleeper = std::make_shared<::plovet::testing::FakeSleeper>();
    // Only the external store gets a record, so a credential found under "local" was put there by
    // the calls of the test.
    options.scenario = sim::Json::parse(R"({"services":{"credentials_store":{"external":[
        {"id":"C1","identity":"admin","secret":")" + Base64Encode(kSecret) + R"(","scope":{"type":"t","subType":"s"}}]}}})");
    // The simulator has to run before the client is set up, because the client takes its socket
    // path from it.
    auto started = sim::OrvaneSim::Start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    sim_ = std::move(*started);

    ipc::LocalClientOptions clientOptions;
    clientOptions.socket_path = sim_->socket_path();
    auto http = std::make_shared<ipc::LocalClient>(clientOptions);
    su_orvane::Backend backend = su_orvane::NewBackend(http);
    auto sso = su_orvane::NewSSOClient("plovet", backend, backend, logger_);
    ASSERT_TRUE(sso) << sso.error().message();
    auto transport = gateways::orvane::NewClientWithRetry(*sso, logger_, 2, std::chrono::seconds(1),
                                                          std::make_shared<::plovet::testing::FakeSleeper>());
    auto db = storage::Init(dir_.File("plovet.db"), logger_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    // Both gateway clients share one transport, and NewDependencyCachers files each cacher under
    // its own DependencyType, which must equal the namespace the policies use.
    sync_ = std::make_unique<DependencySync>(
        NewDependencyCachers(
            std::make_shared<gateways::credstore::Client>(gateways::credstore::kCredentialsStoreBasePath, transport),
            std::make_shared<gateways::scriptrepo::Client>(gateways::scriptrepo::kScriptExecutorBasePath, transport)),
        db_, logger_);
    // Forgets requests made during the setup, so that Sent() shows only what the test itself
    // caused.
    sim_->ClearRequests();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, and sim_ is still null when
    // the start failed.
    if (sim_) {
      EXPECT_FALSE(sim_->Stop());
    }
  }

  // Gives one text for each request, made of method, target and route, such as "POST
  // /api/credentials_store/v3/credentials local". The route is included because this header is
  // what tells a request for the cloud store from one for the local store.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& r : sim_->Requests()) {
      sent.push_back(r.method + " " + r.target + " " + GetHeader(r.headers, "X-Proxy-ForceRoute"));
    }
    return sent;
  }

  static constexpr char kSecret[] = "s3cr3t:pw";
  ::plovet::testing::TempDir dir_;
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<const log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "plovet");
  std::unique_ptr<sim::OrvaneSim> sim_;
  std::shared_ptr<storage::Sqlite> db_;
  std::unique_ptr<DependencySync> sync_;
};

TEST_F(DepsSimIntegrationTest, CachesUpdatesAndRemovesTheDependenciesOfAPolicy) {
  model::Policy p7{.ID = "P7"};
  p7.Dependencies = {{.Namespace = "credentials_store", .Path = "C1"}, {.Namespace = "script_repository", .Path = "S9"}};

  // P7 is never added to the database here. Creation does not ask the storage, and the deletion
  // further down then finds no policy that lists C1 or S9.
  ASSERT_FALSE(sync_->EnsureDependenciesCreation({}, p7));
  auto store = sim_->ServiceAs<sim::CredentialsStoreService>("credentials_store");
  auto executor = sim_->ServiceAs<sim::ScriptExecutorService>("script_executor");
  auto copy = store->Credential("local", "C1@P7");
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["identity"], "admin");
  EXPECT_EQ((*copy)["secret"], Base64Encode(kSecret)) << "the secret arrives in Base64, as it left the cloud";
  EXPECT_THAT(executor->Repository(), ElementsAre("S9"));

  // A second caching finds the copy there and updates it.
  sim_->ClearRequests();
  ASSERT_FALSE(sync_->EnsureDependenciesCreation({}, p7));
  auto sent = Sent();
  // Each request is looked for by itself, because the credential and the script may be handled on
  // different threads and their requests can mix in any order. For the credential alone the order
  // is fixed: GET from the cloud, POST that meets the existing copy, then PUT.
  EXPECT_THAT(sent, ::testing::Contains("GET /api/credentials_store/v3/credentials/C1?include_secret=true external"));
  EXPECT_THAT(sent, ::testing::Contains("POST /api/credentials_store/v3/credentials local"));
  EXPECT_THAT(sent, ::testing::Contains("PUT /api/credentials_store/v3/credentials/C1@P7/identity_and_secret local"));
  EXPECT_THAT(sent, ::testing::Contains("POST /api/skrivo-executor/v1/scripts:sync local"));

  // P7 leaves the machine while nobody else lists its dependencies: both copies go.
  ASSERT_FALSE(sync_->EnsureDependenciesDeletion({}, p7));
  EXPECT_FALSE(store->Credential("local", "C1@P7"));
  // The removal goes out with the route "local" and the id C1@P7, so the cloud record the copy
  // came from has to survive it.
  EXPECT_TRUE(store->Credential("external", "C1"));
  EXPECT_THAT(executor->Repository(), ::testing::IsEmpty());
  // The sink records from Debug level up and is shared by the sync, the sign-on client, the
  // transport and the storage, so the secret may not show in the log of any of them, neither plain
  // nor in Base64.
  EXPECT_EQ(sink_->Text().find(kSecret), std::string::npos);
  EXPECT_EQ(sink_->Text().find(Base64Encode(kSecret)), std::string::npos);
}

TEST_F(DepsSimIntegrationTest, APolicysOwnCopyGoesWithItWhileAnotherPolicyKeepsItsCopyOfTheSameCredential) {
  auto store = sim_->ServiceAs<sim::CredentialsStoreService>("credentials_store");
  model::Policy p7{.ID = "P7", .JSON = R"({"id":"P7"})"};
  p7.Dependencies = {{.Namespace = "credentials_store", .Path = "C1"}};
  // Copied from p7 so that both list C1; the id and the JSON are then changed together to keep
  // them in agreement.
  model::Policy p8 = p7;
  p8.ID = "P8";
  p8.JSON = R"({"id":"P8"})";
  // Both rounds read the same cloud record but store it under ids of their own, C1@P7 and C1@P8,
  // so the second does not run into the first one's copy.
  for (const model::Policy& p : {p7, p8}) {
    ASSERT_FALSE(db_->AddPolicy(p));
    ASSERT_FALSE(sync_->EnsureDependenciesCreation({}, p));
  }
  ASSERT_TRUE(store->Credential("local", "C1@P7"));
  ASSERT_TRUE(store->Credential("local", "C1@P8"));

  // The policy has to leave the storage before its dependencies are released: while P7 is stored
  // it counts as a user of C1, and its copy would be kept.
  ASSERT_FALSE(db_->DeletePolicy("P7"));
  ASSERT_FALSE(sync_->EnsureDependenciesDeletion({}, p7));
  EXPECT_FALSE(store->Credential("local", "C1@P7"));
  // The storage still names P8 as a user of C1 at this point. That does not hold back P7's copy,
  // because for copies made per policy only the policy's own id is looked for among the users.
  EXPECT_TRUE(store->Credential("local", "C1@P8"));
  ASSERT_FALSE(db_->DeletePolicy("P8"));
  ASSERT_FALSE(sync_->EnsureDependenciesDeletion({}, p8));
  EXPECT_FALSE(store->Credential("local", "C1@P8"));
}

TEST_F(DepsSimIntegrationTest, ACloudRecordWithoutItsSecretIsNotCopied) {
  // C2 has an identity but no secret, so it passes the id and identity checks and stops at the
  // last one.
  ASSERT_FALSE(sim_->MergeScenario(sim::Json::parse(R"({"services":{"credentials_store":{"external":[
      {"id":"C2","identity":"admin","scope":{"type":"t","subType":"s"}}]}}})")));
  model::Policy p{.ID = "P"};
  p.Dependencies = {{.Namespace = "credentials_store", .Path = "C2"}};
  EXPECT_EQ(sync_->EnsureDependenciesCreation({}, p).message(),
            "credential C2 has no secret: Failed to fetch dependencies");
  // The checks run before anything is sent to the local store, so a refused credential leaves no
  // partial copy behind.
  EXPECT_FALSE(sim_->ServiceAs<sim::CredentialsStoreService>("credentials_store")->Credential("local", "C2@P"));
}

TEST_F(DepsSimIntegrationTest, FailuresOfBothDependenciesComeBackTogether) {
  // The executor is told not to know S0, and no external record has the id C404, so each
  // dependency fails at its own service.
  ASSERT_FALSE(sim_->MergeScenario(sim::Json::parse(R"({"services":{"script_executor":{"unknown":["S0"]},
      "credentials_store":{"external":[]}}})")));
  model::Policy p{.ID = "P"};
  p.Dependencies = {{.Namespace = "credentials_store", .Path = "C404"}, {.Namespace = "script_repository", .Path = "S0"}};
  Error err = sync_->EnsureDependenciesCreation({}, p);
  ASSERT_TRUE(err);
  // The script is second in the list, so its failure stands first, then the one of the credential,
  // then the base text. The checks match only the fixed parts around the response bodies, which
  // come from the simulator.
  EXPECT_THAT(err.message(), ::testing::StartsWith("sync script failed with code 404 response: "));
  EXPECT_THAT(err.message(), HasSubstr(": getting credentials id C404 failed with code 404 response: "));
  EXPECT_THAT(err.message(), ::testing::EndsWith(": Failed to fetch dependencies"));
}

}  // namespace
}  // namespace plovet::deps
