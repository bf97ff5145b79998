/*
 * Checks three service fakes by passing hand-built requests straight to their Handle methods,
 * without a socket, and then checks that a started OrvaneSim registers them and feeds them their
 * scenario sections. Configure and MergeScenario return an error that tests as true, so
 * ASSERT_FALSE on them means success and EXPECT_TRUE means the section was refused. Within a test
 * the steps share one fake and build on what earlier steps stored, so their order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/credstore_service.h"
#include "sim/orvane_sim.h"
#include "sim/script_executor_service.h"
#include "sim/update_controller_service.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The query goes into its own field and is not added to the target. An empty route sets no header
// at all, which lets a test reach the fake's default instance.
net::Request Req(std::string method, std::string path, std::string body = "", std::string route = "",
                 net::QueryValues query = {}) {
  net::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  r.body = std::move(body);
  r.query = std::move(query);
  if (!route.empty()) SetHeader(r.headers, "X-Proxy-ForceRoute", route);
  return r;
}

// C1 starts in the external instance and C1@P7 is created in the local one, so each later step can
// show that a change to one leaves the other alone.
TEST(CredentialsStoreService, KeepsTheTwoInstancesApartAndAnswersLikeTheStore) {
  CredentialsStoreService store;
  ASSERT_FALSE(store.Configure(Json::parse(
      R"({"external":[{"id":"C1","identity":"admin","secret":"czNjcjN0","scope":{"type":"t","subType":"s"}}]})")));
  const std::string base = "/api/credentials_store/v3/credentials";

  // Reading: the secret only with include_secret=true; unknown ids and the other instance 404.
  auto plain = store.Handle(Req("GET", base + "/C1", "", "external"));
  ASSERT_EQ(plain.status, 200);
  EXPECT_FALSE(Json::parse(plain.body).contains("secret"));
  auto withSecret = store.Handle(Req("GET", base + "/C1", "", "external", {{"include_secret", {"true"}}}));
  EXPECT_EQ(Json::parse(withSecret.body)["secret"], "czNjcjN0");
  // The same id that was just read from "external" must be missing here, which shows that the
  // header picks the store.
  EXPECT_EQ(store.Handle(Req("GET", base + "/C1", "", "local")).status, 404);

  // Creating: 201, then 409 for the same id; a secret that is not Base64 is refused.
  const std::string create = R"({"scope":{"type":"t","subType":"s"},"identity":"admin","secret":"czNjcjN0","id":"C1@P7"})";
  EXPECT_EQ(store.Handle(Req("POST", base, create, "local")).status, 201);
  EXPECT_EQ(store.Handle(Req("POST", base, create, "local")).status, 409);
  EXPECT_EQ(store.Handle(Req("POST", base, R"({"id":"x","secret":"not base64!"})", "local")).status, 400);
  // The refused POST must leave nothing behind.
  EXPECT_FALSE(store.Credential("local", "x"));

  // Updating identity and secret of an existing id; a missing id is 404.
  EXPECT_EQ(store.Handle(Req("PUT", base + "/C1@P7/identity_and_secret", R"({"identity":"root","secret":"bmV3"})"))
                .status,
            204);
  // The PUT above carried no route header, so finding its changes under "local" also proves the
  // default instance.
  auto updated = store.Credential("local", "C1@P7");
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["identity"], "root");
  EXPECT_EQ((*updated)["secret"], "bmV3");
  EXPECT_EQ(store.Handle(Req("PUT", base + "/none/identity_and_secret", "{}")).status, 404);

  // Listing with filters, then deleting.
  auto listed = store.Handle(Req("GET", base, "", "local", {{"scope_type", {"t"}}, {"limit", {"10"}}}));
  ASSERT_EQ(listed.status, 200);
  // C1@P7 is the only local credential at this point: "x" was refused, and C1 lives in the other
  // store.
  EXPECT_EQ(Json::parse(listed.body).size(), 1u);
  EXPECT_EQ(Json::parse(store.Handle(Req("GET", base, "", "local", {{"scope_type", {"other"}}})).body).size(), 0u);
  EXPECT_EQ(store.Handle(Req("DELETE", base + "/C1@P7")).status, 204);
  // The second delete finds nothing, which proves that the first one removed the record.
  EXPECT_EQ(store.Handle(Req("DELETE", base + "/C1@P7")).status, 404);
  // Deleting from the local store must not touch the external one.
  EXPECT_TRUE(store.Credential("external", "C1"));

  // The first section has a secret that is not Base64, the second a credential without an id.
  EXPECT_TRUE(store.Configure(Json::parse(R"({"local":[{"id":"a","secret":"%%"}]})")));
  EXPECT_TRUE(store.Configure(Json::parse(R"({"external":[{"identity":"no id"}]})")));
}

TEST(ScriptExecutorService, SyncsIntoThePersonalRepositoryAndDeletesByGuid) {
  ScriptExecutorService executor;
  // "old" is in the repository from the start, and "gone" is a guid that a sync must answer with
  // 404.
  ASSERT_FALSE(executor.Configure(Json::parse(R"({"repository":["old"],"unknown":["gone"]})")));
  auto sync = executor.Handle(
      Req("POST", "/api/skrivo-executor/v1/scripts:sync", R"({"items":[{"guid":"a"},{"guid":"b"}]})"));
  EXPECT_EQ(sync.status, 200);
  // ElementsAre checks the order too: "old" was there first but is listed last, after the synced
  // "a" and "b".
  EXPECT_THAT(executor.Repository(), ElementsAre("a", "b", "old"));
  EXPECT_EQ(executor.Handle(Req("POST", "/api/skrivo-executor/v1/scripts:sync", R"({"items":[{"guid":"gone"}]})"))
                .status,
            404);
  // A null list is accepted as nothing to sync.
  EXPECT_EQ(executor.Handle(Req("POST", "/api/skrivo-executor/v1/scripts:sync", R"({"items":null})")).status, 200);

  const std::string scripts = "/api/skrivo-executor/v1/repositories/personal/scripts";
  EXPECT_EQ(executor.Handle(Req("DELETE", scripts, "", "", {{"guid", {"a"}}})).status, 204);
  // Without a guid in the query the delete is refused.
  EXPECT_EQ(executor.Handle(Req("DELETE", scripts)).status, 400);
  // Only "a" has left. The failed sync of "gone", the null sync and the refused delete changed
  // nothing.
  EXPECT_THAT(executor.Repository(), ElementsAre("b", "old"));
}

TEST(UpdateControllerService, InstallsRemovesAndAnswersWhatTheScenarioFixes) {
  UpdateControllerService controller;
  ASSERT_FALSE(controller.Configure(Json::parse(R"({"installed":["a"],"failing":["bad"]})")));
  const std::string ls = "/api/update-controller/v1/ls_features";

  // "a" is already installed, so there is nothing to do and the answer is 204 at once.
  EXPECT_EQ(controller.Handle(Req("POST", ls, R"({"added":["a"],"removed":null,"current":null})")).status, 204);
  auto pending = controller.Handle(Req("POST", ls, R"({"added":["a","b","bad"],"removed":null,"current":null})"));
  ASSERT_EQ(pending.status, 202);
  Json features = Json::parse(pending.body)["features"];
  // The 202 reply lists all three requested features in request order, including "a", which was
  // installed before; that is why "b" is at index 1 and "bad" at index 2.
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(features[1], Json::parse(R"({"name":"b","state":"installed"})"));
  EXPECT_EQ(features[2]["state"], "failed");
  EXPECT_TRUE(features[2].contains("error"));
  // "bad" is named under "failing", so it is reported as failed and does not join the installed
  // set.
  EXPECT_THAT(controller.Installed(), ElementsAre("a", "b"));

  EXPECT_EQ(controller.Handle(Req("POST", ls, R"({"added":null,"removed":["a"],"current":["a","b"]})")).status, 204);
  EXPECT_THAT(controller.Installed(), ElementsAre("b"));
  EXPECT_EQ(controller.Handle(Req("POST", "/api/update-controller/v1/invalidate_features",
                                  R"({"added":null,"removed":null,"current":["b"]})"))
                .status,
            204);
  // The fake remembers the "current" list of the last invalidation.
  EXPECT_EQ(controller.LastInvalidation(), Json::parse(R"(["b"])"));

  // The new section replaces the old one: it names no installed features and fixes the answers of
  // both endpoints.
  ASSERT_FALSE(controller.Configure(
      Json::parse(R"({"lsFeatures":{"status":200,"body":"ok"},"invalidateFeatures":{"status":503}})")));
  auto fixed = controller.Handle(Req("POST", ls, R"({"added":["z"],"removed":null,"current":null})"));
  EXPECT_EQ(fixed.status, 200);
  EXPECT_EQ(fixed.body, "ok");
  // Empty for two reasons: the new section dropped "b", and a fixed answer does not install the
  // requested "z".
  EXPECT_THAT(controller.Installed(), IsEmpty());
  EXPECT_EQ(controller.Handle(Req("POST", "/api/update-controller/v1/invalidate_features", "{}")).status, 503);
  EXPECT_EQ(controller.Handle(Req("POST", ls, R"({"added":"x"})")).status, 200) << "a fixed answer wins";
  // A fixed answer whose body is an object, with no status given, is refused.
  EXPECT_TRUE(controller.Configure(Json::parse(R"({"lsFeatures":{"body":{}}})")));
}

TEST(DependencyServices, AreRegisteredByTheStandInAndTakeTheirScenarioSections) {
  // Declared before sim, so it is destroyed after it and the socket's directory outlives the
  // server.
  testing::TempDir dir;
  SimOptions options;
  options.socket_path = dir.File("orvane.sock");
  options.scenario = Json::parse(R"({"services":{"script_executor":{"repository":["s1"]},
      "update_controller":{"installed":["f"]},"credentials_store":{"local":[{"id":"c"}]}}})");
  auto sim = OrvaneSim::Start(std::move(options));
  ASSERT_TRUE(sim) << sim.error().message();
  auto executor = (*sim)->ServiceAs<ScriptExecutorService>("script_executor");
  auto controller = (*sim)->ServiceAs<UpdateControllerService>("update_controller");
  auto store = (*sim)->ServiceAs<CredentialsStoreService>("credentials_store");
  // Each service must exist under its name and have the expected type before the checks below
  // dereference it.
  ASSERT_TRUE(executor && controller && store);
  EXPECT_THAT(executor->Repository(), ElementsAre("s1"));
  EXPECT_THAT(controller->Installed(), ElementsAre("f"));
  EXPECT_TRUE(store->Credential("local", "c"));
  // "installed" is text here instead of a list; the service's refusal must come back through
  // MergeScenario.
  EXPECT_TRUE((*sim)->MergeScenario(Json::parse(R"({"services":{"update_controller":{"installed":"f"}}})")));
}

}  // namespace
}  // namespace plovet::sim
