/*
 * Drives UnitsService with PUT requests built in memory and checks the scripted answers, the
 * recorded requests and changes made at run time. A fake sleeper stands in for the clock, so
 * delays are read from its list of pauses.
 */
#include "sim/units_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace plovet::sim {
namespace {

using namespace std::chrono_literals;

net::Request Put(const std::string& path, std::string body = "{}") {
  net::Request request;
  request.method = "PUT";
  request.path = path;
  request.target = path;
  request.body = std::move(body);
  return request;
}

class UnitsServiceTest : public ::testing::Test {
 protected:
  // Must stay declared before units_, whose initializer uses it: members are initialized in
  // declaration order.
  std::shared_ptr<testing::FakeSleeper> sleeper_ = std::make_shared<testing::FakeSleeper>();
  UnitsService units_{sleeper_};
};

TEST_F(UnitsServiceTest, AnswersEachActionByItsBehaviour) {
  // The trailing slash of the first key is deliberate, as the prefixes below come back without it.
  // The 400 has times 1, so the first deployment uses it up and later ones get 204.
  ASSERT_FALSE(units_.Configure(Json::parse(R"({
      "/api/backup/v1/": {"deployment": [{"status": 400, "body": {"why": "bad"}, "times": 1}, {"status": 204}],
                          "run": {"status": 500, "delayMs": 25}},
      "/api/backup/v1/inner": {"validator": {"status": 404}}})")));
  EXPECT_THAT(units_.Prefixes(), ::testing::UnorderedElementsAre("/api/backup/v1", "/api/backup/v1/inner"));

  net::Response rejected = units_.Handle(Put("/api/backup/v1/deployment", R"({"state":"adding"})"));
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.body, R"({"why":"bad"})");
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/deployment", R"({"state":"removing"})")).status, 204);
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/deployment")).status, 204) << "the last behaviour stays";

  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/run")).status, 500);
  // Only "run" has a delay; behaviours with zero delay do not call the sleeper, so the list holds
  // one pause.
  EXPECT_EQ(sleeper_->Pauses(), std::vector<Duration>{25ms});
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/schedules")).body, R"({"schedules":[]})");
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/validator")).status, 200);
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/inner/validator")).status, 404) << "the longest base path serves";
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/tasks")).body, R"({"tasks":[]})");
  EXPECT_EQ(units_.Handle(Put("/api/backup/v1/unknown")).status, 404);

  auto deployments = units_.Deployments("/api/backup/v1");
  ASSERT_EQ(deployments.size(), 3u);
  EXPECT_EQ(deployments[0]["state"], "adding");
  EXPECT_EQ(deployments[1]["state"], "removing");
  // Three deployments plus run, schedules, validator, tasks and unknown make eight. The inner
  // validator request is logged by the inner component instead.
  EXPECT_EQ(units_.Received("/api/backup/v1").size(), 8u);
}

TEST_F(UnitsServiceTest, ComponentsChangeAtRunTime) {
  ASSERT_FALSE(units_.Configure(nullptr));
  EXPECT_TRUE(units_.Prefixes().empty());
  units_.AddComponent("/api/x");
  ASSERT_FALSE(units_.SetBehaviour("/api/x", "deployment", {UnitBehaviour{.status = 404}}));
  EXPECT_EQ(units_.Handle(Put("/api/x/deployment")).status, 404);
  EXPECT_TRUE(units_.SetBehaviour("/api/x", "deploy", {}));
  units_.RemoveComponent("/api/x");
  // Both answers are 404, so the body is checked to tell a missing route from the behaviour's own
  // status set above.
  net::Response unrouted = units_.Handle(Put("/api/x/deployment"));
  EXPECT_EQ(unrouted.status, 404);
  EXPECT_THAT(unrouted.body, ::testing::HasSubstr("UNKNOWN_PROXY_ROUTE"));

  // Three separate refusals: an action that is not known, a base path without a leading slash, and
  // a status that is not a number.
  EXPECT_TRUE(units_.Configure(Json::parse(R"({"/a":{"deploy":{}}})")));
  EXPECT_TRUE(units_.Configure(Json::parse(R"({"relative":{}})")));
  EXPECT_TRUE(units_.Configure(Json::parse(R"({"/a":{"run":{"status":"x"}}})")));
}

}  // namespace
}  // namespace plovet::sim
