// The plan route of the local API: guarded like the other synchronisation routes, and each kind of
// answer of the plans.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loop/fake_timers.h"
#include "plan/plan_json.h"
#include "server/fake_parts.h"
#include "server/peer_gate.h"
#include "server/routes.h"

namespace plovet::server {
namespace {

using namespace std::chrono_literals;

constexpr char kPlan[] = "/api/plovet/v1/applications/plan";

// Lets a test set the hold by hand: an empty until means that no hold is in force.
class FixedHold final : public manager::PullHoldSource {
 public:
  std::optional<loop::MonoTime> HeldUntil() const override { return until; }
  std::optional<loop::MonoTime> until;
};

// Sends requests through the routes, the peer filter and the plan handler, with the plan, the
// hold, the clock and the registration under the test's control. The lambdas in SetUp read next
// and registered when they are called, so a test changes the outcome by assigning to them between
// requests.
class PlanRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandlerDeps deps;
    deps.manager = std::make_shared<testing_parts::NoManager>();
    deps.plans = std::make_shared<manager::PlanRequests>([this] { return next; }, hold, timers, nullptr, 4);
    // Default peers permit uid 0 alone, which is why Get sends as uid 0 unless told otherwise.
    auto admit = AdmitPermittedPeers(std::make_shared<const PermittedPeers>(),
                                     std::make_shared<RefusalReporter>(log::Logger::Discard(), nullptr));
    auto routes = InitRoutes("/api/plovet/v1", std::make_shared<Handlers>(deps), [this] { return registered; },
                             log::Logger::Discard(), admit);
    ASSERT_TRUE(routes) << routes.error().message();
    router = *routes;
  }

  net::Response Get(net::PeerIdentity from = net::PeerIdentity::Local(0)) {
    net::Request request;
    request.identity = from;
    request.method = "GET";
    request.target = request.path = kPlan;
    return router->Serve(request);
  }

  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<FixedHold> hold = std::make_shared<FixedHold>();
  Result<plan::Plan> next = plan::Plan{};
  bool registered = true;
  std::shared_ptr<Router> router;
};

TEST_F(PlanRouteTest, AnswersThePlanOrWhyThereIsNone) {
  plan::Plan made;
  made.applications.push_back(plan::PlannedChange{.change = plan::kAdd, .policyId = "p", .contextId = "c"});
  made.summary.add = 1;
  next = made;
  net::Response ok = Get();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(GetHeader(ok.headers, "Content-Type"), "application/json");
  EXPECT_EQ(ok.body, plan::ToJson(made));

  // 41.5 s is rounded up to 42 in both the header and the message; rounding down would send a
  // client back half a second too early.
  hold->until = timers->Now() + 41500ms;
  net::Response held = Get();
  EXPECT_EQ(held.status, 503);
  EXPECT_EQ(GetHeader(held.headers, "Retry-After"), "42");
  EXPECT_EQ(nlohmann::json::parse(held.body)["error"], "the policy manager asked to wait: no plan for 42s");
  // With the hold still set, the next request would be answered as held and would not show the
  // failure.
  hold->until.reset();

  next = Fail(Error("fetching policies: status 502"));
  net::Response failed = Get();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(nlohmann::json::parse(failed.body)["error"], "making the plan: fetching policies: status 502");
}

TEST_F(PlanRouteTest, IsGuarded) {
  EXPECT_EQ(Get(net::PeerIdentity::Local(65534)).status, 403);
  registered = false;
  // The sender is permitted here, so the 503 comes from the registration check. Its empty body
  // tells it apart from the plan handler's own 503 answers, which carry an error text.
  net::Response waiting = Get();
  EXPECT_EQ(waiting.status, 503);
  EXPECT_EQ(waiting.body, "");
}

}  // namespace
}  // namespace plovet::server
