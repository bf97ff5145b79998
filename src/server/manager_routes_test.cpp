// The local API on the real manager (its loop's work faked).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop/fake_timers.h"
#include "manager/fake_loop_steps.h"
#include "manager/fake_storage.h"
#include "server/manager_adapter.h"
#include "server/peer_gate.h"
#include "server/routes.h"

namespace plovet::server {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The sync and run handlers call the trigger without a null check, so the tests need an object
// here even though scoring plays no part.
class NoScoring final : public MetricsTrigger {
 public:
  void TriggerMetricsCollection(bool, bool) override {}
};

class ManagerRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager::ManagerDeps deps;
    deps.steps = steps;
    deps.logger = logger;
    deps.timers = timers;
    deps.storage = storage;
    manager::ManagerSettings settings;
    settings.pullInterval = settings.pushInterval = settings.reportInterval = std::chrono::minutes(10);
    realManager = std::make_shared<manager::Manager>(deps, settings);
    auto adapter = std::make_shared<ManagerAdapter>(realManager, [] { return Result<bool>(true); });
    HandlerDeps handlerDeps{adapter, std::make_shared<NoScoring>(), nullptr, logger, nullptr};
    auto admitRoot = AdmitPermittedPeers(std::make_shared<const PermittedPeers>(),
                                         std::make_shared<RefusalReporter>(logger, nullptr));
    auto built =
        InitRoutes("/api/plovet/v1", std::make_shared<Handlers>(handlerDeps), [] { return true; }, logger, admitRoot);
    ASSERT_TRUE(built.has_value());
    routes = *built;
  }

  net::Response Send(const std::string& method, const std::string& path, const std::string& body = "") {
    net::Request request;
    request.identity = net::PeerIdentity::Local(0);
    request.method = method;
    request.target = request.path = path;
    request.body = body;
    return routes->Serve(request);
  }

  std::shared_ptr<manager::testing::FakeLoopSteps> steps = std::make_shared<manager::testing::FakeLoopSteps>();
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<manager::pushtest::FakeStorage> storage = std::make_shared<manager::pushtest::FakeStorage>();
  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  // Must stay below `sink`: members are initialised in the order of their declaration, and the
  // logger takes the sink.
  std::shared_ptr<const log::Logger> logger =
      std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
  std::shared_ptr<manager::Manager> realManager;
  std::shared_ptr<Router> routes;
};

TEST_F(ManagerRoutesTest, RequestsCoalesceAndTheAllZeroRunReturnsAtOnce) {
  // No loop runs: the first pull request waits in its queue, the second is dropped.
  EXPECT_EQ(Send("PUT", "/api/plovet/v1/applications/sync").status, 204);
  // The dropped request gets 204 as well; only the log tells the two apart.
  EXPECT_EQ(Send("PUT", "/api/plovet/v1/applications/sync").status, 204);
  EXPECT_THAT(sink->Text(), HasSubstr("TriggerStateSync skipped because it's scheduled already"));

  // A run normally waits for the loop, and none is running here, so this answer can only come if
  // the manager returns without waiting.
  EXPECT_EQ(Send("PUT", "/run", R"({"policyId":"00000000-0000-0000-0000-000000000000"})").status, 204);
  EXPECT_TRUE(steps->Take().empty());
}

TEST_F(ManagerRoutesTest, AFiredScheduleRunsOnTheRequestsThreadAndAnswersItsOutcome) {
  model::Schedule schedule{"s1", "app-c", "c", "p", ""};
  // An Error is true when it holds a failure, so ASSERT_FALSE means that the schedule was stored.
  ASSERT_FALSE(storage->AddSchedule(schedule));
  model::Application app;
  app.ID = "app-c";
  app.ContextID = "c";
  app.PolicyID = "p";
  // This status is what makes the firing below a skipped one.
  app.Status = model::ApplicationStatus::ToUpdate;
  ASSERT_FALSE(storage->AddApplication(app));

  // The application waits for its redeployment: the firing is skipped, and that is no error.
  auto skipped = Send("PUT", "/api/plovet/v1/sched", R"({"id":"s1"})");
  EXPECT_EQ(skipped.status, 200);
  EXPECT_EQ(skipped.body, "");
  EXPECT_THAT(sink->Text(), HasSubstr("sched: Possible synchronization issue. Unexpected application status"));

  auto unknown = Send("PUT", "/api/plovet/v1/sched", R"({"id":"5f0c6a6e-4d7e-4c55-9d0b-111111111111"})");
  EXPECT_EQ(unknown.status, 400);
  // The raw string needs its own delimiter j because the text contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(unknown.body,
            R"j({"error":"sched: couldn't get Schedule with passed ID 5f0c6a6e-4d7e-4c55-9d0b-111111111111, (entity not found)"})j");
}

TEST_F(ManagerRoutesTest, RunWaitsForTheLoopAndAnswersItsOutcome) {
  // Without a running loop the requests below would wait for an outcome that never comes.
  realManager->Start();
  EXPECT_EQ(Send("PUT", "/run", R"({"policyId":"p1"})").status, 204);
  // The text set here must come back in the body of the failed run.
  steps->Fail("run", Error("unit refused the run"));
  auto failed = Send("PUT", "/run", R"({"policyId":"p2"})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"({"error":"unit refused the run"})");
  EXPECT_EQ(Send("POST", "/api/plovet/v1/invalidate_features").status, 204);
  // The 204 for the notice only says that the loop took it, so the loop is stopped before the
  // recorded steps are read.
  realManager->Stop();
  auto ran = steps->Take();
  EXPECT_THAT(ran, Contains("run p1"));
  // The failed run is recorded too: it reached the step and was refused there.
  EXPECT_THAT(ran, Contains("run p2"));
  EXPECT_THAT(ran, Contains("invalidate"));
}

}  // namespace
}  // namespace plovet::server
