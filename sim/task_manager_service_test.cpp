/*
 * Exercises the fake task manager both by calling Handle directly and through a running OrvaneSim.
 * The tests configure a service, post definitions built with Req, and compare the replies with
 * what Task, Tasks and Posted report. Since a task does not progress by itself, its state is set
 * explicitly or the scenario completes it at creation.
 */
#include "sim/task_manager_service.h"

#include <gtest/gtest.h>

#include "sim/orvane_sim.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

// Fills the request in memory, so no HTTP parsing takes place: target repeats the bare path, and
// query values reach the service only through query, already split by name.
net::Request Req(std::string method, std::string path, std::string body = "", net::QueryValues query = {}) {
  net::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

constexpr char kTasks[] = "/api/task_manager/v2/tasks";

TEST(TaskManagerServiceTest, PostedDefinitionsBecomeTasksThatArePolledAndCancelled) {
  TaskManagerService service;
  // Configure returns an Error that tests true on failure, so ASSERT_FALSE means the section was
  // accepted. With firstId 40, the two posts below become tasks 40 and 41.
  ASSERT_FALSE(service.Configure(Json{{"firstId", 40}}));
  auto created = service.Handle(Req("POST", kTasks, R"({"uuid":"u","type":"backup","execTimeout":"1h30m0s"})"));
  ASSERT_EQ(created.status, 201);
  Json answer = Json::parse(created.body);
  EXPECT_EQ(answer["idString"], "40");
  EXPECT_EQ(answer["state"], "enqueued");
  EXPECT_FALSE(answer.contains("execTimeout")) << "the short form only";
  ASSERT_EQ(service.Handle(Req("POST", kTasks, R"({"type":"backup"})")).status, 201);
  ASSERT_TRUE(service.SetState("41", "completed"));

  // The ids are out of creation order on purpose: the items follow the order asked for, and 99
  // drops out without failing the poll. Unlike the answer to the post, a polled item carries
  // execTimeout.
  auto polled = service.Handle(Req("GET", kTasks, "", {{"id", {"41", "99", "40"}}}));
  ASSERT_EQ(polled.status, 200);
  Json items = Json::parse(polled.body)["items"];
  ASSERT_EQ(items.size(), 2u) << "unknown ids are left out";
  EXPECT_EQ(items[0]["idString"], "41");
  EXPECT_EQ(items[0]["state"], "completed");
  EXPECT_EQ(items[1]["execTimeout"], "1h30m0s");

  // Task 40 is still enqueued, so it can be cancelled once; after that it is finished, as the
  // completed task 41 is, and both give 409. Id 7 was never given out, hence 404.
  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kTasks) + "/40")).status, 204);
  EXPECT_EQ(service.Task("40")->value("state", ""), "cancelled");
  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kTasks) + "/40")).status, 409);
  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kTasks) + "/41")).status, 409);
  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kTasks) + "/7")).status, 404);
}

TEST(TaskManagerServiceTest, RefusesDefinitionsItCannotRun) {
  TaskManagerService service;
  ASSERT_FALSE(service.Configure(nullptr));
  // Six bodies are refused, but "not json" yields no parsed value to keep, which leaves five in
  // Posted.
  for (const char* body : {"[]", "not json", R"({"uuid":"u"})", R"({"type":"t","execTimeout":90})",
                           R"({"type":"t","lifeTime":"90"})", R"({"type":"t","ackTimeout":"1x"})"}) {
    EXPECT_EQ(service.Handle(Req("POST", kTasks, body)).status, 400) << body;
  }
  EXPECT_TRUE(service.Tasks().empty());
  EXPECT_EQ(service.Posted().size(), 5u) << "every parsed definition is kept, refused ones included";
}

TEST(TaskManagerServiceTest, TheScenarioPreloadsTasksAndCanFinishNewOnesAtOnce) {
  TaskManagerService service;
  const Json section{{"completeOnCreate", true}, {"tasks", {{{"idString", "7"}, {"state", "running"}}}}};
  ASSERT_FALSE(service.Configure(section));
  auto created = service.Handle(Req("POST", kTasks, R"({"type":"t"})"));
  EXPECT_EQ(Json::parse(created.body)["state"], "completed");
  EXPECT_EQ(service.Tasks().size(), 2u);
  // One preloaded task plus one posted make two; applying the equal section again must not reset
  // them, whereas the null section below differs and clears both.
  ASSERT_FALSE(service.Configure(section));
  EXPECT_EQ(service.Tasks().size(), 2u) << "an unchanged section keeps run-time tasks";
  ASSERT_FALSE(service.Configure(nullptr));
  EXPECT_TRUE(service.Tasks().empty());
  EXPECT_TRUE(service.Configure(Json{{"tasks", {{{"state", "x"}}}}}));
  EXPECT_TRUE(service.Configure(Json{{"firstId", "1"}}));
}

TEST(TaskManagerServiceTest, TheControlPathSetsAStateAndTheStandInRoutesToTheFake) {
  testing::TempDir dir;
  SimOptions options;
  options.socket_path = dir.File("orvane.sock");
  options.sleeper = std::make_shared<testing::FakeSleeper>();
  auto sim = OrvaneSim::Start(std::move(options));
  ASSERT_TRUE(sim.has_value()) << sim.error().message();
  auto tasks = (*sim)->ServiceAs<TaskManagerService>("task_manager");
  ASSERT_TRUE(tasks);
  // Posted straight to the service object, then changed through the simulator's control path: the
  // state seen afterwards shows that both reach the same instance.
  ASSERT_EQ(tasks->Handle(Req("POST", kTasks, R"({"type":"t"})")).status, 201);

  auto set = (*sim)->Handle(Req("POST", "/_sim/services/task_manager/tasks/1/state", R"({"state":"completed"})"));
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(Json::parse(set.body)["state"], "completed");
  EXPECT_EQ(tasks->Task("1")->value("state", ""), "completed");
  EXPECT_EQ((*sim)->Handle(Req("POST", "/_sim/services/task_manager/tasks/2/state", R"({"state":"x"})")).status, 404);
  EXPECT_EQ((*sim)->Handle(Req("POST", "/_sim/services/task_manager/tasks/1/state", "{}")).status, 400);
}

}  // namespace
}  // namespace plovet::sim
