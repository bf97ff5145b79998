// The scheduler-service gateway and executor against the stand-in over the real socket, sign-on
// and transport included; a fired job reaches a local API server through the stand-in.
#include <mutex>

#include <gtest/gtest.h>

#include "gateways/scheduler/client.h"
#include "gateways/sim_stack.h"
#include "net/server.h"
#include "sched/scheduler_service_executor.h"
#include "sim/scheduler_service.h"

namespace plovet::sched {
namespace {

// Joins the simulated services, the real client and the executor, and keeps a local API server
// ready for tests that fire jobs. The simulator, client and executor are set up for each test; the
// server listens only after StartLocalApi.
class SchedulerServiceSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stack_.ok());
    fake_ = stack_.sim().ServiceAs<sim::SchedulerService>("scheduler");
    ASSERT_NE(fake_, nullptr);
    client_ = std::make_shared<gateways::scheduler::Client>(gateways::scheduler::kSchedulerBasePath,
                                                            stack_.transport());
    executor_ = std::make_shared<SchedulerServiceExecutor>(client_, "/api/x");
    app_.ID = "app-1";
    app_.ContextID = "ctx-1";
    app_.PolicyID = "pol-1";
    app_.PolicyType = kScriptingPolicyType;
  }

  // Starts a local API server that records what reaches it, and publishes its location.
  void StartLocalApi() {
    // Port 0 lets the system choose a free port. The location can therefore be published only
    // after listening has begun, when port() knows the number.
    ASSERT_FALSE(local_.ListenTcp("127.0.0.1", 0));
    ASSERT_FALSE(local_.Start());
    ASSERT_FALSE(stack_.sim().MergeScenario(
        sim::Json{{"units", {{"plovet", {{"location", "http://127.0.0.1:" + std::to_string(local_.port())}}}}}}));
  }

  // Runs for each test, including those that never called StartLocalApi.
  void TearDown() override { local_.Shutdown(std::chrono::seconds(1)); }

  // Returns a copy made under the lock, because the server's handler may append while the test
  // reads.
  std::vector<std::string> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // The unit name "plovet" must match the one StartLocalApi publishes a location for, and the
  // prefix must cover the executor's base URL "/api/x", for a fired job to find its way to the
  // local server.
  testing::SimStack stack_{sim::Json{{"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/x"}}}},
                                     {"services", {{"scheduler", {{"nextRunTime", "2031-02-03T04:05:06.7+02:00"}}}}}}};
  std::shared_ptr<sim::SchedulerService> fake_;
  std::shared_ptr<gateways::scheduler::Client> client_;
  std::shared_ptr<SchedulerServiceExecutor> executor_;
  model::Application app_;
  std::mutex mu_;
  std::vector<std::string> received_;
  // Declared last so that it is destroyed first: its handler uses mu_ and received_, which must
  // outlive it.
  net::Server local_{[this](const net::Request& r) {
    std::lock_guard lock(mu_);
    received_.push_back(r.method + " " + r.target + " " + r.body);
    return net::Response::Json(200, "{}");
  }};
};

TEST_F(SchedulerServiceSimTest, AJobIsCreatedReadFiredAndCancelled) {
  StartLocalApi();
  // The second item is there to show that it leaves no trace in the request checked below.
  auto made = executor_->Exec(UniversalSchedule{R"([{"cron": "0 * * * *"}, {"ignored": true}])", 2}, "S-1", app_);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(**made, (model::Schedule{"S-1", "app-1", "ctx-1", "pol-1", "2031-02-03T04:05:06.7+02:00"}));

  auto sent = stack_.RequestsUnder("/api/scheduler");
  // One Exec makes two requests, the create and the read that supplies the run time.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /api/scheduler/jobs?validate_only=false");
  sim::Json body = sim::Json::parse(sent[0].body);
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["schedule"], sim::Json::parse(R"({"cron": "0 * * * *"})"));
  EXPECT_EQ(body["event"], sim::Json::parse(R"({"type":"PUT","receiver":"/api/x/sched","payload":{"id":"S-1"}})"));
  EXPECT_EQ(sent[1].method + " " + sent[1].target, "GET /api/scheduler/jobs/S-1");
  EXPECT_FALSE(GetHeader(sent[0].headers, "Authorization").empty()) << "requests go with the unit's token";

  EXPECT_EQ(*executor_->GetNextRunTime("S-1"), "2031-02-03T04:05:06.7+02:00");

  // The job's receiver is just a path, "/api/x/sched"; the host and port come from the published
  // location. The returned status is the 200 of the handler in local_, and the payload arrives as
  // the request body.
  auto fired = stack_.sim().FireSchedulerJob("S-1");
  ASSERT_TRUE(fired.has_value()) << fired.error().message();
  EXPECT_EQ(fired->status, 200);
  EXPECT_EQ(Received(), (std::vector<std::string>{R"(PUT /api/x/sched {"id":"S-1"})"}));

  EXPECT_FALSE(executor_->Cancel("S-1"));
  EXPECT_FALSE(fake_->Job("S-1"));
  // Cancelling twice is an error and not a silent success, so a caller that may repeat a cancel
  // has to expect the 404. Only the start of the message is compared, as the rest is the service's
  // own JSON.
  Error again = executor_->Cancel("S-1");
  EXPECT_TRUE(again.message().starts_with("delete job by id failed with code 404 response {")) << again.message();
  EXPECT_TRUE(executor_->GetNextRunTime("S-1").error().message().starts_with("get job by id failed with code 404"));
}

// Exec neither replaces nor retries. A second schedule under a used id is refused with 409, so the
// old job has to be cancelled before its id is used again.
TEST_F(SchedulerServiceSimTest, AJobThatExistsAlreadyIsRefused) {
  ASSERT_TRUE(executor_->Exec(UniversalSchedule{"[{}]", 2}, "S-2", app_).has_value());
  auto refused = executor_->Exec(UniversalSchedule{"[{}]", 2}, "S-2", app_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("create jobs failed with code 409 response: {"))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("ALREADY_EXISTS"), std::string::npos);
}

TEST_F(SchedulerServiceSimTest, TheGatewaysOtherOperations) {
  const gateways::RequestContext ctx;
  // Created in this order because the limited listing below expects "B" in second place. No
  // schedule is set on these jobs.
  for (const char* id : {"A", "B", "C"}) {
    gateways::scheduler::Job job;
    job.ID = id;
    job.Event = {"PUT", "/api/x/sched", "{}"};
    ASSERT_TRUE(client_->CreateJob(ctx, job, false).has_value());
  }
  // The limit cuts the listing: two of the three jobs come back.
  auto two = client_->GetJobs(ctx, 2);
  ASSERT_TRUE(two.has_value()) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->at(1).ID, "B");
  EXPECT_TRUE(two->at(1).Enabled);

  // The last argument is the wanted state, so false disables the job. The read that follows proves
  // the change was stored, and an id that was never created gives a 404.
  EXPECT_FALSE(client_->EnableJobByID(ctx, "B", false));
  EXPECT_FALSE(client_->GetJobByID(ctx, "B")->Enabled);
  EXPECT_TRUE(client_->EnableJobByID(ctx, "Z", false).message().starts_with("enable job by id failed with code 404"));

  EXPECT_FALSE(client_->DeleteAllJobs(ctx));
  // With no jobs left the listing still succeeds and is empty.
  EXPECT_TRUE(client_->GetJobs(ctx, 10)->empty());
}

}  // namespace
}  // namespace plovet::sched
