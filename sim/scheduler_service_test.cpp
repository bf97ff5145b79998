#include "sim/scheduler_service.h"

#include <gtest/gtest.h>

#include "net/server.h"
#include "sim/orvane_sim.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

// Builds a request as if already parsed: the query is passed as values and does not appear in path
// or target.
net::Request Req(std::string method, std::string path, std::string body = "", net::QueryValues query = {}) {
  net::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

constexpr char kJobs[] = "/api/scheduler/jobs";
// The fixed id lets the tests address the job by path, and the payload is what a receiver must get
// back unchanged.
const std::string kJob =
    R"({"schedule":{"every":"1h"},"event":{"type":"PUT","receiver":"/api/x/sched","payload":{"id":"S1"}},"id":"S1"})";

TEST(SchedulerServiceTest, KeepsJobsByIdWithTheirNextRunTime) {
  SchedulerService service;
  ASSERT_FALSE(service.Configure(Json{{"nextRunTime", "2031-02-03T04:05:06+02:00"}}));

  // Validation must leave the id free, otherwise the real post below would answer 409 instead of
  // 201.
  EXPECT_EQ(service.Handle(Req("POST", kJobs, kJob, {{"validate_only", {"true"}}})).status, 200);
  EXPECT_FALSE(service.Job("S1")) << "validation stores nothing";

  auto created = service.Handle(Req("POST", kJobs, kJob, {{"validate_only", {"false"}}}));
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(Json::parse(created.body)["nextRunTime"], "2031-02-03T04:05:06+02:00");
  EXPECT_EQ(service.Handle(Req("POST", kJobs, kJob)).status, 409);

  auto read = service.Handle(Req("GET", std::string(kJobs) + "/S1"));
  ASSERT_EQ(read.status, 200);
  Json job = Json::parse(read.body);
  EXPECT_EQ(job["schedule"], Json::parse(R"({"every":"1h"})"));
  EXPECT_EQ(job["id"], "S1");
  EXPECT_EQ(job["enabled"], true);

  // Only the job created after this call gets the new text. It carries no id and becomes "job-1",
  // since the posts of S1 brought their own id and did not advance the counter.
  service.SetNextRunTime("later");
  ASSERT_EQ(service.Handle(Req("POST", kJobs, R"({"event":{"type":"PUT","receiver":"/r"}})")).status, 201);
  auto listed = service.Handle(Req("GET", kJobs, "", {{"limit", {"5"}}}));
  ASSERT_EQ(listed.status, 200);
  Json list = Json::parse(listed.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], "job-1");
  EXPECT_EQ(list[1]["nextRunTime"], "later");
  EXPECT_EQ(Json::parse(service.Handle(Req("GET", kJobs, "", {{"limit", {"1"}}})).body).size(), 1u);

  EXPECT_EQ(service.Handle(Req("PUT", std::string(kJobs) + "/S1/enabled", "false")).status, 204);
  EXPECT_EQ((*service.Job("S1"))["enabled"], false);
  // The text "no" is valid JSON but not a boolean, so it is refused.
  EXPECT_EQ(service.Handle(Req("PUT", std::string(kJobs) + "/S1/enabled", "\"no\"")).status, 400);

  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kJobs) + "/S1")).status, 204);
  EXPECT_EQ(service.Handle(Req("DELETE", std::string(kJobs) + "/S1")).status, 404);
  EXPECT_EQ(service.Handle(Req("GET", std::string(kJobs) + "/S1")).status, 404);
  // S1 is gone by now, so this removes the remaining job-1.
  EXPECT_EQ(service.Handle(Req("DELETE", kJobs)).status, 204);
  EXPECT_TRUE(service.Jobs().empty());
}

TEST(SchedulerServiceTest, RefusesJobsItCouldNeverFire) {
  SchedulerService service;
  // One body per rule: not an object, broken JSON, no event, an event without receiver, and an id
  // that is a number although the event is fine.
  for (const char* body : {"[]", "{", R"({"id":"x"})", R"({"event":{"type":"PUT"}})",
                           R"({"id":5,"event":{"type":"PUT","receiver":"/r"}})"}) {
    EXPECT_EQ(service.Handle(Req("POST", kJobs, body)).status, 400) << body;
  }
  EXPECT_TRUE(service.Jobs().empty());
}

TEST(SchedulerServiceTest, ScenarioSection) {
  SchedulerService service;
  // Three refusals: a section that is not an object, a next run time that is not a text, and a job
  // without an id.
  EXPECT_TRUE(service.Configure(Json::array()));
  EXPECT_TRUE(service.Configure(Json{{"nextRunTime", 5}}));
  EXPECT_TRUE(service.Configure(Json{{"jobs", Json::array({Json{{"schedule", 1}}})}}));
  ASSERT_FALSE(service.Configure(Json::parse(
      R"({"jobs": [{"id": "J", "event": {"type": "PUT", "receiver": "/api/x/sched", "payload": {"id": "J"}}}]})")));
  auto event = service.EventOf("J");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->method, "PUT");
  EXPECT_EQ(event->receiver, "/api/x/sched");
  EXPECT_EQ(event->payload, R"({"id":"J"})");
  EXPECT_FALSE(service.EventOf("other"));
  // Null differs from the section before it, so it is applied and brings back the default of no
  // jobs.
  ASSERT_FALSE(service.Configure(nullptr));
  EXPECT_TRUE(service.Jobs().empty());
}

// Fires the same job twice, before and after the unit has a location, and follows both outcomes
// into the record of firings.
TEST(SchedulerServiceTest, FiringDeliversTheEventToTheLocalApi) {
  testing::TempDir dir;
  SimOptions options;
  options.socket_path = dir.File("orvane.sock");
  options.scenario = Json{{"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/x"}}}}};
  options.sleeper = std::make_shared<testing::FakeSleeper>();
  auto sim = OrvaneSim::Start(std::move(options));
  ASSERT_TRUE(sim.has_value()) << sim.error().message();

  // The handler runs while the test thread waits for the answer, so the list needs a lock. Both
  // variables are declared before the server because its handler refers to them and they must
  // outlive it.
  std::mutex mu;
  std::vector<std::string> received;
  net::Server local([&](const net::Request& r) {
    std::lock_guard lock(mu);
    received.push_back(r.method + " " + r.target + " " + r.body + " " + GetHeader(r.headers, "Content-Type"));
    return net::Response::Json(204, "");
  });
  // Port 0 lets the system choose a free port, which local.port() reports below.
  ASSERT_FALSE(local.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(local.Start());

  auto scheduler = (*sim)->ServiceAs<SchedulerService>("scheduler");
  ASSERT_TRUE(scheduler);
  ASSERT_EQ(scheduler->Handle(Req("POST", kJobs, kJob)).status, 201);

  auto unpublished = (*sim)->Handle(Req("POST", "/_sim/services/scheduler/jobs/S1/fire"));
  // The outer 200 says that the firing was carried out; the status in the body is what the
  // delivery was answered with.
  ASSERT_EQ(unpublished.status, 200);
  EXPECT_EQ(Json::parse(unpublished.body)["status"], 502) << "the unit has not published its location";

  // Publishes the location through the scenario. S1 was posted at run time and has to survive this
  // merge for the next firing to find it.
  ASSERT_FALSE((*sim)->MergeScenario(
      Json{{"units", {{"plovet", {{"location", "http://127.0.0.1:" + std::to_string(local.port())}}}}}}));
  auto fired = (*sim)->FireSchedulerJob("S1");
  ASSERT_TRUE(fired.has_value()) << fired.error().message();
  EXPECT_EQ(fired->status, 204);
  EXPECT_FALSE((*sim)->FireSchedulerJob("none").has_value());
  EXPECT_EQ((*sim)->Handle(Req("POST", "/_sim/services/scheduler/jobs/none/fire")).status, 404);

  {
    std::lock_guard lock(mu);
    // Exactly one request arrived: the first firing ended in 502 without reaching the server.
    EXPECT_EQ(received, (std::vector<std::string>{R"(PUT /api/x/sched {"id":"S1"} application/json)"}));
  }
  auto firings = scheduler->Firings();
  // The failed delivery counts as a firing, while the attempts on the unknown job "none" left no
  // entry.
  ASSERT_EQ(firings.size(), 2u);
  EXPECT_EQ(firings[0].status, 502);
  EXPECT_EQ(firings[1].status, 204);
  EXPECT_EQ(scheduler->State()["firings"][1], (Json{{"id", "S1"}, {"status", 204}}));
  local.Shutdown(std::chrono::seconds(1));
  (*sim)->Stop();
}

}  // namespace
}  // namespace plovet::sim
