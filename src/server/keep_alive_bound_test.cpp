// How far apart the watchdog's keep-alives can be while the manager's loop works through slow
// services: the loop, the retrying clients and the keep-alive wired as the service wires them, over
// a transport whose every answer takes the time the test gives it (on the fake timers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateways/orvane/client.h"
#include "gateways/polm/client.h"
#include "gateways/units/client.h"
#include "loop/fake_service_notifier.h"
#include "loop/fake_timers.h"
#include "loop/keep_alive.h"
#include "manager/manager.h"
#include "manager/pull_hold.h"
#include "server/keep_alive_progress.h"
#include "storage/migrate.h"
#include "testing/fake_random.h"
#include "testing/fakes.h"

namespace plovet::server {
namespace {

using namespace std::chrono_literals;

// The installed limits: a service answer within 60 s, a unit's within 15 s, retries as configured,
// and the unit's watchdog (3 minutes: a keep-alive wanted every 90 s).
constexpr Duration kServiceLimit = 60s;
constexpr Duration kUnitLimit = 15s;
constexpr Duration kWatchdogPeriod = 90s;

// Answers each request with what `answer` says, after the time it says has passed.
class TimedTransport final : public gateways::Transport {
 public:
  struct Answer {
    Duration took;
    gateways::Response response;
  };
  TimedTransport(std::shared_ptr<loop::FakeTimers> timers, std::function<Answer(const std::string& path)> answer)
      : timers_(std::move(timers)), answer_(std::move(answer)) {}
  gateways::Response DoRequest(const std::string&, const std::string& path, const std::optional<std::string>&,
                               const HeaderMap&) override {
    ++requests;
    Answer answer = answer_(path);
    timers_->Advance(answer.took);
    return answer.response;
  }
  Error RefreshToken() override { return {}; }
  int requests = 0;

 private:
  std::shared_ptr<loop::FakeTimers> timers_;
  std::function<Answer(const std::string&)> answer_;
};

class FakeTimeSleeper final : public Sleeper {
 public:
  explicit FakeTimeSleeper(std::shared_ptr<loop::FakeTimers> timers) : timers_(std::move(timers)) {}
  void Sleep(Duration d) override { timers_->Advance(d); }

 private:
  std::shared_ptr<loop::FakeTimers> timers_;
};

std::string AppDoc(int i) {
  const std::string context = "c" + std::to_string(i);
  return R"({"id":"app-)" + context + R"(","context":{"id":")" + context +
         R"(","type":"machine"},"policy":{"id":"P1","type":"policy.firewall"},"enabled":true,"sequenceId":1})";
}

constexpr char kPolicyDoc[] = R"({"id":"P1","type":"policy.firewall","enabled":true,"settings":{"level":1}})";

class KeepAliveBoundTest : public ::testing::Test {
 protected:
  // The service's wiring on `answer`: the policy manager and the units through their retrying clients
  // (`polmRetries` retries from 1 s and 2 retries from 2 s, both doubling, the policy manager's paced
  // as a fleet paces it: jittered, Retry-After honoured up to the pull interval, its asked waits
  // holding pulls back), whose attempts, pauses and sleeps feed the keep-alive that the loop claims.
  void Build(std::function<TimedTransport::Answer(const std::string&)> answer, int polmRetries = 5,
             std::function<void(manager::ManagerSettings&)> tune = nullptr) {
    transport = std::make_shared<TimedTransport>(timers, std::move(answer));
    auto sleeper = std::make_shared<KeepAliveSleeper>(std::make_shared<FakeTimeSleeper>(timers), keepAlive);
    auto logger = log::Logger::Discard();
    manager::ManagerSettings settings;
    settings.pullInterval = 1h;
    settings.pushInterval = 1h;
    settings.reportInterval = 1h;
    settings.syncBackoffIntervals = {5s};
    if (tune) tune(settings);
    pullHold = std::make_shared<manager::PullHold>(timers, "/api/policy_management");
    gateways::orvane::RetryPacing pacing;
    pacing.jitter = true;
    pacing.honorRetryAfter = true;
    pacing.retryAfterCap = settings.pullInterval;
    pacing.random = std::make_shared<plovet::testing::FakeRandom>(std::vector<double>{1.0});
    pacing.clock = std::make_shared<plovet::testing::FakeClock>();
    auto polmObserver = std::make_shared<gateways::ExchangeObservers>(
        std::vector<std::shared_ptr<gateways::ExchangeObserver>>{observer, pullHold});
    auto orvane = gateways::orvane::NewClientWithRetry(transport, logger, polmRetries, 1s, sleeper, polmObserver, pacing);
    auto unitOrvane = gateways::orvane::NewClientWithRetry(transport, logger, 2, 2s, sleeper, observer);
    config::Config config;
    config.POLMClient.RetryableCodes = {409, 522};
    config.PolicyMapping = {{"policy.firewall", {{"/api/firewall/v1", false}}}};
    auto db = storage::Init(dir.File("plovet.db"), logger);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    manager::ManagerDeps deps;
    deps.logger = logger;
    deps.timers = timers;
    deps.chooser = [](std::size_t) { return std::size_t{0}; };
    deps.storage = *db;
    deps.polmClient = gateways::polm::NewClient(orvane, "AGENT", logger, config);
    deps.unitsClient = std::make_shared<gateways::units::Client>(unitOrvane->WithRetryableCodes({409}), logger,
                                                                 config.PolicyMapping, "AGENT");
    deps.keepAlive = keepAlive;
    deps.pullHold = pullHold;
    settings.policyMapping = config.PolicyMapping;
    manager = std::make_unique<manager::Manager>(std::move(deps), settings);
  }

  // Runs the loop's work that is ready (the first pull is, as the loop starts) on this thread.
  void RunReadyWork() {
    while (manager->LoopStep(false) == manager::Manager::StepOutcome::Ran) {
    }
  }

  Duration LongestGap(loop::MonoTime from) const { return notifier->LongestGap(from, timers->Now()); }

  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<loop::FakeServiceNotifier> notifier =
      std::make_shared<loop::FakeServiceNotifier>(kWatchdogPeriod, timers);
  std::shared_ptr<loop::KeepAlive> keepAlive = std::make_shared<loop::KeepAlive>(timers, notifier);
  std::shared_ptr<KeepAliveObserver> observer = std::make_shared<KeepAliveObserver>(keepAlive);
  std::shared_ptr<TimedTransport> transport;
  std::shared_ptr<manager::PullHold> pullHold;
  plovet::testing::TempDir dir;
  std::unique_ptr<manager::Manager> manager;
  loop::StopSignal ctx;
};

TEST_F(KeepAliveBoundTest, APullRetriedOnAnswersJustUnderTheTimeLimitKeepsEveryGapWithinTheLimit) {
  // Every answer is a retryable 409 that comes a millisecond before the time limit.
  Build([](const std::string&) { return TimedTransport::Answer{kServiceLimit - 1ms, {409, "busy", {}}}; });
  const loop::MonoTime start = timers->Now();
  manager->StartLoop(ctx);
  RunReadyWork();

  EXPECT_EQ(transport->requests, 6) << "the first attempt and its 5 retries";
  const Duration step = timers->Now() - start;
  EXPECT_GT(step, 6min) << "the pull alone is longer than the whole watchdog time";
  EXPECT_LE(LongestGap(start), kServiceLimit);
}

TEST_F(KeepAliveBoundTest, RetryPausesLongerThanTheSpacingAreSlicedIntoIt) {
  // Nine retries from 1 s: the last pauses are 128 and 256 s, each far beyond the spacing.
  Build([](const std::string&) { return TimedTransport::Answer{10ms, {500, "down", {}}}; }, 9);
  const loop::MonoTime start = timers->Now();
  manager->StartLoop(ctx);
  RunReadyWork();

  EXPECT_EQ(transport->requests, 10);
  EXPECT_GT(timers->Now() - start, 500s) << "the pauses were slept";
  EXPECT_LE(LongestGap(start), keepAlive->Spacing() + 10ms);
}

// The policy manager refuses a pull with 429 and a Retry-After: the pull ends at once, the loop goes
// on pushing while the wait lasts, and the held pull runs by itself once it is over.
TEST_F(KeepAliveBoundTest, AnAskedWaitHoldsThePullBackWhileTheLoopGoesOnPushing) {
  for (int wait : {40, 300}) {
    SCOPED_TRACE(wait);
    int listings = 0;
    Build(
        [&](const std::string& path) -> TimedTransport::Answer {
          if (path.starts_with("/api/policy_management/v2/applications")) {
            if (++listings == 2) return {10ms, {429, "slow down", {}, std::to_string(wait)}};
            return {10ms, {200, R"({"items":[)" + AppDoc(1) + "]}", {}}};
          }
          if (path.starts_with("/api/policy_management/v2/policies")) {
            return {10ms, {200, std::string(R"({"items":[{"policy":[)") + kPolicyDoc + "]}]}", {}}};
          }
          // The unit refuses every deployment for now, so that every push tries again.
          if (path == "/api/firewall/v1/deployment") return {10ms, {503, "", {}}};
          return {10ms, {404, "", {}}};
        },
        5, [](manager::ManagerSettings& s) {
          s.pullInterval = 5min;
          s.pushInterval = 2s;
          s.deployBackoffIntervals = {1s};
        });
    manager->StartLoop(ctx);
    RunReadyWork();
    ASSERT_EQ(listings, 1);
    manager->TriggerStateSync();
    const loop::MonoTime refused = timers->Now();
    RunReadyWork();
    ASSERT_EQ(listings, 2) << "refused, and not retried";
    int deploymentsDuringWait = 0;
    while (timers->Now() < refused + std::chrono::seconds(wait) - 1s) {
      timers->Advance(1s);
      const int before = transport->requests;
      RunReadyWork();
      deploymentsDuringWait += transport->requests - before;
    }
    EXPECT_EQ(listings, 2) << "held back for the whole wait";
    // Every request during the wait was a deployment (the unit's refusals): pushes every 2 s went on.
    EXPECT_GE(deploymentsDuringWait, wait / 4);
    for (int i = 0; i < 3; ++i) {
      timers->Advance(1s);
      RunReadyWork();
    }
    EXPECT_EQ(listings, 3) << "the held pull ran at the end of the wait";
    EXPECT_LT(LongestGap(refused), 20s);
    manager->EndLoop();
  }
}

TEST_F(KeepAliveBoundTest, APushOverTwoHundredSlowApplicationsKeepsEveryGapWithinTheUnitLimit) {
  Build([](const std::string& path) -> TimedTransport::Answer {
    if (path.starts_with("/api/policy_management/v2/applications")) {
      std::string items;
      for (int i = 0; i < 200; ++i) items += (i ? "," : "") + AppDoc(i);
      return {10ms, {200, R"({"items":[)" + items + "]}", {}}};
    }
    if (path.starts_with("/api/policy_management/v2/policies")) {
      return {10ms, {200, std::string(R"({"items":[{"policy":[)") + kPolicyDoc + "]}]}", {}}};
    }
    // Each unit takes just under its time limit to accept a deployment.
    if (path == "/api/firewall/v1/deployment") return {kUnitLimit - 1ms, {204, "", {}}};
    return {10ms, {404, "", {}}};
  });
  manager->StartLoop(ctx);
  RunReadyWork();
  const int afterPull = transport->requests;
  ASSERT_GE(afterPull, 2) << "listed and fetched";

  const loop::MonoTime start = timers->Now();
  ASSERT_FALSE(manager->DeployPolicyStateToUnits());
  EXPECT_EQ(transport->requests - afterPull, 200) << "one deployment per application";
  const Duration step = timers->Now() - start;
  EXPECT_GT(step, 49min);
  // Progress every 15 s, keep-alives at most every 18 s (a fifth of the period).
  EXPECT_LE(LongestGap(start), std::max(kUnitLimit, keepAlive->Spacing()));
  EXPECT_LE(notifier->AliveTimes().size(), static_cast<std::size_t>(step / keepAlive->Spacing()) + 2) << "spaced";
}

TEST_F(KeepAliveBoundTest, AnExchangeThatNeverReturnsStopsTheKeepAlivesWhateverOtherThreadsDo) {
  // The listing hangs for 10 minutes; meanwhile a local API handler's exchange on the same clients
  // finishes on another thread.
  Build([this](const std::string&) {
    timers->Advance(5min);
    std::thread handler([this] { observer->OnAttempt({"GET", "/api/other", 200, 1s}); });
    handler.join();
    return TimedTransport::Answer{5min, {200, R"({"items":[]})", {}}};
  });
  const loop::MonoTime start = timers->Now();
  manager->StartLoop(ctx);
  const std::size_t beforeStep = notifier->AliveTimes().size();
  RunReadyWork();

  EXPECT_GE(LongestGap(start), 10min) << "only the exchange's own time limit bounds the gap";
  EXPECT_GT(notifier->AliveTimes().size(), beforeStep) << "fed again once the exchange returned";
}

}  // namespace
}  // namespace plovet::server
