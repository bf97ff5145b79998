#include "server/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>
#include "server/peer_gate.h"
#include "testing/fakes.h"

namespace plovet::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kBase[] = "/api/plovet/v1";
constexpr uid_t kNobody = 65534;

// The filter of the service as configured by default: root only.
Middleware RootOnly(std::shared_ptr<const log::Logger> logger = log::Logger::Discard(),
                    std::shared_ptr<const Clock> clock = nullptr) {
  return AdmitPermittedPeers(std::make_shared<const PermittedPeers>(),
                             std::make_shared<RefusalReporter>(std::move(logger), std::move(clock)));
}

// Records what the handlers asked for and answers what the test sets.
class FakeManager final : public ManagerAPI {
 public:
  void TriggerStateSync() override { ++syncs; }
  Error OnTime(const std::string& schedID) override {
    std::lock_guard lock(mu);
    onTimeIDs.push_back(schedID);
    return onTimeError;
  }
  Error RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs, const std::string& tag,
               const std::string& state, const std::string& arg, const std::string& sessionName,
               const std::string& sessionLogin) override {
    std::lock_guard lock(mu);
    // The order here is what the run test compares against: policy, tag, state, arg, session name,
    // session login. The contexts are kept apart, and only those of the latest call.
    runs.push_back({policyID, tag, state, arg, sessionName, sessionLogin});
    runContexts = contextIDs;
    return runError;
  }
  bool InvalidateFeatures(loop::StopSignal* cancel) override {
    ++invalidations;
    // Plays the part of a loop that takes a notice unless the stop signal has fired; a null signal
    // counts as taken. The call is counted either way.
    return cancel == nullptr || !cancel->Stopped();
  }
  bool UpdateFeatures(std::vector<std::string> available, std::vector<std::string> erroneous,
                      loop::StopSignal* cancel) override {
    std::lock_guard lock(mu);
    updates.push_back({available, erroneous});
    return cancel == nullptr || !cancel->Stopped();
  }

  // Guards the recorded lists while they are written; the tests read them without it, after Serve
  // has returned.
  std::mutex mu;
  std::atomic<int> syncs{0};
  std::atomic<int> invalidations{0};
  std::vector<std::string> onTimeIDs;
  Error onTimeError;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> runContexts;
  Error runError;
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> updates;
};

// Keeps both flags of each trigger in call order, so that a sync (true, false) can be told from a
// run (true, true).
class FakeScoring final : public MetricsTrigger {
 public:
  void TriggerMetricsCollection(bool retryOnError, bool verboseLog) override {
    std::lock_guard lock(mu);
    triggers.push_back({retryOnError, verboseLog});
  }
  std::mutex mu;
  std::vector<std::pair<bool, bool>> triggers;
};

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandlerDeps deps;
    deps.manager = manager;
    deps.gardix = scoring;
    deps.logger = logger;
    deps.stopping = stopping;
    deps.pushLedger = pushLedger;
    deps.parseFeaturesReply = [this](const std::string& body,
                                     const std::shared_ptr<const log::Logger>&) -> Result<FeaturesReply> {
      parsedBodies.push_back(body);
      if (body == "bad") return Fail(Error("features reply: bad"));
      return FeaturesReply{{"a", "b"}, {"c"}};
    };
    auto routes = InitRoutes(
        kBase, std::make_shared<Handlers>(deps), [this] { return registered.load(); }, logger, RootOnly(logger, clock));
    ASSERT_TRUE(routes.has_value()) << routes.error().message();
    router = *routes;
  }

  net::Response Send(const std::string& method, const std::string& target, const std::string& body = "",
                     HeaderMap headers = {}, net::PeerIdentity from = net::PeerIdentity::Local(0)) {
    net::Request request;
    request.identity = from;
    request.method = method;
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    request.headers = std::move(headers);
    request.body = body;
    return router->Serve(request);
  }

  // Searches everything logged since the fixture was built; each test has its own sink, so lines
  // from other tests cannot match.
  bool Logged(const std::string& text) const { return sink->Text().find(text) != std::string::npos; }

  std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
  std::shared_ptr<FakeScoring> scoring = std::make_shared<FakeScoring>();
  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<const log::Logger> logger =
      std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
  std::shared_ptr<loop::StopSignal> stopping = std::make_shared<loop::StopSignal>();
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<manager::PushLedger> pushLedger = std::make_shared<manager::PushLedger>(clock);
  std::vector<std::string> parsedBodies;
  std::atomic<bool> registered{false};
  std::shared_ptr<Router> router;
};

std::string ContentType(const net::Response& r) { return GetHeader(r.headers, "Content-Type"); }

// The health check is registered outside the guarded group, so it is the one route here that does
// not wait for registration.
TEST_F(RoutesTest, BeforeRegistrationOnlyHealthCheckAnswers) {
  auto health = Send("GET", std::string(kBase) + "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "");
  EXPECT_EQ(ContentType(health), "application/json");

  struct Case {
    std::string method, target;
  } guarded[] = {{"PUT", "/run"},
                 {"PUT", std::string(kBase) + "/applications/sync"},
                 {"PUT", std::string(kBase) + "/sched"},
                 {"POST", std::string(kBase) + "/invalidate_features"},
                 {"POST", std::string(kBase) + "/available_features"}};
  for (const auto& c : guarded) {
    // The body has both an "id" and a "policyId", enough for the schedule and the run routes
    // alike, so the 503 cannot be mistaken for a rejected body.
    auto r = Send(c.method, c.target, R"({"id":"x","policyId":"p"})");
    EXPECT_EQ(r.status, 503) << c.target;
    EXPECT_EQ(r.body, "") << c.target;
    EXPECT_EQ(ContentType(r), "application/json") << c.target;
  }
  // The registration filter stands outside the logging filter, so a refused request leaves no log
  // line; the checks that follow show that it reached no handler's work either.
  EXPECT_FALSE(Logged("Incoming request"));
  EXPECT_EQ(manager->syncs, 0);
  EXPECT_THAT(manager->onTimeIDs, IsEmpty());
  EXPECT_THAT(manager->runs, IsEmpty());
  EXPECT_EQ(manager->invalidations, 0);
  EXPECT_THAT(parsedBodies, IsEmpty());
}

TEST_F(RoutesTest, UnknownPathsAndWrongMethods) {
  registered = true;
  // The 404 rows probe the edges of the mount: "/run" exists at the root but not under the base,
  // the bare base becomes "/" in the sub-router, which has no such route, and "x/sched" continues
  // the prefix without a slash. The 405 rows name existing paths with another method, both in the
  // sub-router and at the root.
  struct Case {
    std::string method, target;
    int status;
    std::string allow, contentType;
  } cases[] = {
      {"GET", "/nothing", 404, "", "text/plain; charset=utf-8"},
      {"PUT", std::string(kBase) + "/run", 404, "", "text/plain; charset=utf-8"},
      {"PUT", std::string(kBase), 404, "", "text/plain; charset=utf-8"},
      {"PUT", std::string(kBase) + "x/sched", 404, "", "text/plain; charset=utf-8"},
      {"GET", std::string(kBase) + "/sched", 405, "PUT", "application/json"},
      {"PUT", std::string(kBase) + "/healthz", 405, "GET", "application/json"},
      {"GET", "/run", 405, "PUT", "application/json"},
  };
  for (const auto& c : cases) {
    auto r = Send(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(GetHeader(r.headers, "Allow"), c.allow) << c.target;
    // The 404 brings its own text type, which is kept; the 405 sets none and leaves with the JSON
    // type.
    EXPECT_EQ(ContentType(r), c.contentType) << c.target;
    // Compares two booleans: the body must be empty for a 405 and filled for a 404.
    EXPECT_EQ(r.body.empty(), c.status == 405) << c.target;
  }
  // Group filters surround the handlers alone, so a request that matches no route never reaches
  // the logging filter, registered or not.
  EXPECT_FALSE(Logged("Incoming request"));
}

TEST_F(RoutesTest, ScheduleCallback) {
  registered = true;
  const std::string sched = std::string(kBase) + "/sched";
  struct Case {
    std::string body;
    Error bodyError;
    int status;
    std::string answer;
  } cases[] = {
      {"{}", {}, 400, R"({"error":"no Schedule ID in request"})"},
      {R"({"id":""})", {}, 400, R"({"error":"no Schedule ID in request"})"},
      {"null", {}, 400, R"({"error":"no Schedule ID in request"})"},
      {"not json", {}, 400, R"j({"error":"invalid character 'o' in literal null (expecting 'u')"})j"},
      {"", {}, 400, R"({"error":"unexpected end of JSON input"})"},
      {R"({"id":5})", {}, 400,
       R"({"error":"json: cannot unmarshal number into Go struct field schedRequest.id of type string"})"},
      {"[]", {}, 400, R"({"error":"json: cannot unmarshal array into Go value of type server.schedRequest"})"},
      {"", Error("http: request body too large"), 400, R"({"error":"http: request body too large"})"},
  };
  for (const auto& c : cases) {
    net::Request request;
    request.identity = net::PeerIdentity::Local(0);
    request.method = "PUT";
    request.target = request.path = sched;
    request.body = c.body;
    request.body_error = c.bodyError;
    auto r = router->Serve(request);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    EXPECT_EQ(ContentType(r), "application/json");
  }
  EXPECT_THAT(manager->onTimeIDs, IsEmpty());
  EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"Response error")"));
  EXPECT_THAT(sink->Text(), HasSubstr(R"("code":400)"));

  auto ok = Send("PUT", sched + "?ID=abc", R"({"ID":"abc","other":1})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  EXPECT_THAT(manager->onTimeIDs, ElementsAre("abc"));
  EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"/api/sched was raised")"));
  EXPECT_THAT(sink->Text(), HasSubstr(R"("url":"/api/plovet/v1/sched?ID=abc")"));

  manager->onTimeError = Error("sched: couldn't get Schedule with passed ID abc, (not found)");
  auto failed = Send("PUT", sched, R"({"id":"abc"})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"j({"error":"sched: couldn't get Schedule with passed ID abc, (not found)"})j");
}

TEST_F(RoutesTest, SyncAnswersAtOnceEveryTime) {
  registered = true;
  for (int i = 0; i < 2; ++i) {
    // The body is not JSON and the answer is still 204, so this route must not depend on decoding
    // it.
    auto r = Send("PUT", std::string(kBase) + "/applications/sync", "ignored, not JSON");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(ContentType(r), "application/json");
  }
  EXPECT_EQ(manager->syncs, 2);
  // Two requests give two triggers: repeated syncs are not merged on the way, and each asks for a
  // retry on error without the verbose log.
  EXPECT_THAT(scoring->triggers, ElementsAre(std::pair{true, false}, std::pair{true, false}));
}

TEST_F(RoutesTest, RunNowPassesTheRequestAndReportsItsFailure) {
  registered = true;
  // The session headers must arrive as the last two arguments of RunNow.
  HeaderMap headers;
  SetHeader(headers, "X-Apigw-Session-Name", "alice");
  SetHeader(headers, "X-Apigw-Session-Login", "alice@example");
  auto r = Send("PUT", "/run", R"({"policyId":"p1","contextIds":["c1","c2"],"tag":"t","state":"running","arg":"x"})",
                headers);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(ContentType(r), "application/json");
  ASSERT_EQ(manager->runs.size(), 1u);
  EXPECT_THAT(manager->runs[0], ElementsAre("p1", "t", "running", "x", "alice", "alice@example"));
  EXPECT_THAT(manager->runContexts, ElementsAre("c1", "c2"));
  // Unlike a sync, a run asks for the verbose log as well.
  EXPECT_THAT(scoring->triggers, ElementsAre(std::pair{true, true}));

  manager->runError = Error("unit refused");
  // A null list decodes to an empty one, which the log line below shows as [].
  auto failed = Send("PUT", "/run", R"({"policyId":"p2","contextIds":null})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, R"({"error":"unit refused"})");
  EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"RunNow Failed","policy_id":"p2","context_ids":[])"));

  auto bad = Send("PUT", "/run", R"({"contextIds":"c1"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            R"({"error":"json: cannot unmarshal string into Go struct field runRequest.contextIds of type []string"})");
  // The refused run counts, because the fake records a call before it returns its error; the third
  // request failed in decoding and never got to the manager.
  EXPECT_EQ(manager->runs.size(), 2u);
}

TEST_F(RoutesTest, FeatureNotices) {
  registered = true;
  const std::string invalidate = std::string(kBase) + "/invalidate_features";
  const std::string available = std::string(kBase) + "/available_features";
  // Sent without a body, so the invalidation route must accept an empty one.
  EXPECT_EQ(Send("POST", invalidate).status, 204);
  EXPECT_EQ(manager->invalidations, 1);

  EXPECT_EQ(Send("POST", available, "reply").status, 204);
  ASSERT_EQ(manager->updates.size(), 1u);
  EXPECT_THAT(manager->updates[0].first, ElementsAre("a", "b"));
  EXPECT_THAT(manager->updates[0].second, ElementsAre("c"));

  auto bad = Send("POST", available, "bad");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"features reply: bad"})");
  // Still one update: a reply that cannot be parsed is turned away before the manager is told.
  EXPECT_EQ(manager->updates.size(), 1u);

  // Once the server stops, a notice the loop never takes is refused instead of waiting for ever.
  stopping->Stop();
  // The fake now reports the notice as not taken, and the handler must turn that into an error.
  auto refused = Send("POST", invalidate);
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("stopping"));
  // The stub parser accepts "reply", so this 400 comes from the stop signal and not from the body.
  EXPECT_EQ(Send("POST", available, "reply").status, 400);
}

TEST_F(RoutesTest, TheDeploymentsRouteAnswersThePushLedgerOnceRegistered) {
  model::Application app;
  app.ID = "app-fw";
  pushLedger->Failed(app, manager::PushAction::Deploy, Error("refused"), std::nullopt);
  const std::string target = std::string(kBase) + "/deployments";
  EXPECT_EQ(Send("GET", target).status, 503);
  registered = true;
  auto r = Send("GET", target);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(ContentType(r), "application/json");
  EXPECT_EQ(r.body, pushLedger->Json());
  EXPECT_EQ(nlohmann::json::parse(r.body)["retries"][0]["applicationId"], "app-fw");
}

TEST(MetricsRoutesTest, OpenBeforeRegistrationAndEveryAnswerIsCountedByRoute) {
  auto steps = std::make_shared<metrics::StepStats>(std::make_shared<SystemClock>());
  steps->StepStarted(manager::Step::Pull);
  steps->StepEnded(manager::Step::Pull, Error("polm down"));
  auto apiStats = std::make_shared<metrics::ApiStats>();
  HandlerDeps deps;
  deps.manager = std::make_shared<FakeManager>();
  deps.metricsPage = std::make_shared<metrics::MetricsPage>(
      metrics::MetricsSources{"1.2.3.4", [] { return false; }, steps, nullptr, apiStats, nullptr, false});
  deps.steps = steps;
  auto routes = InitRoutes(kBase, std::make_shared<Handlers>(deps), [] { return false; }, log::Logger::Discard(),
                           RootOnly(), apiStats);
  ASSERT_TRUE(routes.has_value());
  auto send = [&](const std::string& method, const std::string& path) {
    net::Request request;
    request.identity = net::PeerIdentity::Local(0);
    request.method = method;
    request.target = request.path = path;
    return (*routes)->Serve(request);
  };

  auto page = send("GET", std::string(kBase) + "/metrics");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(GetHeader(page.headers, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("plovet_build_info{version=\"1.2.3.4\"} 1\n"));
  EXPECT_THAT(page.body, HasSubstr("plovet_registered 0\n"));
  EXPECT_THAT(page.body, HasSubstr("plovet_step_failures_total{step=\"pull\"} 1\n"));

  auto last = send("GET", std::string(kBase) + "/steps");
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(GetHeader(last.headers, "Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(last.body)["steps"]["pull"]["lastError"], "polm down");

  EXPECT_EQ(send("PUT", std::string(kBase) + "/applications/sync").status, 503);
  EXPECT_EQ(send("PUT", "/run").status, 503);
  EXPECT_EQ(send("GET", std::string(kBase) + "/nothing-here").status, 404);
  EXPECT_EQ(send("GET", "/api/plovet/v1x/metrics").status, 404);
  EXPECT_EQ(send("POST", std::string(kBase) + "/metrics").status, 405);

  EXPECT_EQ(apiStats->Requests("/metrics", 200), 1u);
  EXPECT_EQ(apiStats->Requests("/steps", 200), 1u);
  EXPECT_EQ(apiStats->Requests("/applications/sync", 503), 1u);
  EXPECT_EQ(apiStats->Requests("/run", 503), 1u);
  EXPECT_EQ(apiStats->Requests("other", 404), 2u);
  EXPECT_EQ(apiStats->Requests("/metrics", 405), 1u);
}

// Every guarded route, with a body that each handler would accept.
struct GuardedRoute {
  std::string method, target, body;
};
std::vector<GuardedRoute> GuardedRoutes() {
  return {{"PUT", "/run", R"({"policyId":"p"})"},
          {"PUT", std::string(kBase) + "/applications/sync", ""},
          {"PUT", std::string(kBase) + "/sched", R"({"id":"x"})"},
          {"POST", std::string(kBase) + "/invalidate_features", ""},
          {"POST", std::string(kBase) + "/available_features", "reply"},
          {"GET", std::string(kBase) + "/deployments", ""}};
}

TEST_F(RoutesTest, PeersThatAreNotPermittedAreRefusedOnEveryGuardedRoute) {
  struct Sender {
    std::string name;
    net::PeerIdentity identity;
    std::string error;
  } senders[] = {
      {"another user", net::PeerIdentity::Local(kNobody), "forbidden: user 65534 may not use the local API"},
      {"unidentified", net::PeerIdentity::Unknown("socket owner: the socket is closed"),
       "forbidden: the sender of the request could not be identified"},
      {"another host", net::PeerIdentity::Remote(), "forbidden: the local API does not serve other hosts"},
  };
  // Refused before and after the registration alike: a refused peer does not learn the state.
  for (bool isRegistered : {false, true}) {
    registered = isRegistered;
    for (const auto& sender : senders) {
      for (const auto& route : GuardedRoutes()) {
        SCOPED_TRACE(sender.name + " " + route.target);
        auto r = Send(route.method, route.target, route.body, {}, sender.identity);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "{\"error\":\"" + sender.error + "\"}");
        EXPECT_EQ(ContentType(r), "application/json");
      }
      EXPECT_EQ(Send("GET", std::string(kBase) + "/healthz", "", {}, sender.identity).status, 200) << sender.name;
    }
  }
  EXPECT_FALSE(Logged("Incoming request"));
  EXPECT_FALSE(Logged("Response error"));
  EXPECT_EQ(manager->syncs, 0);
  EXPECT_THAT(manager->onTimeIDs, IsEmpty());
  EXPECT_THAT(manager->runs, IsEmpty());
  EXPECT_EQ(manager->invalidations, 0);
  EXPECT_THAT(parsedBodies, IsEmpty());
  EXPECT_THAT(scoring->triggers, IsEmpty());

  // Root is served on the same routes.
  for (const auto& route : GuardedRoutes()) {
    EXPECT_LT(Send(route.method, route.target, route.body).status, 300) << route.target;
  }
  EXPECT_TRUE(Logged("Incoming request"));
}

// At the request head, before any body is read: the guarded routes refuse the peers that the filter
// refuses, with the same answer, and keep a body only for a permitted peer; every other route drops it.
TEST_F(RoutesTest, TheHeadGateDecidesBeforeTheBodyIsRead) {
  using Kind = net::RequestAdmission::Verdict::Kind;
  HeadGate gate(router, std::make_shared<const PermittedPeers>());
  auto head = [](const std::string& method, const std::string& target, net::PeerIdentity from) {
    net::Request request;
    request.identity = from;
    request.method = method;
    request.target = request.path = target;
    return request;
  };
  const net::PeerIdentity root = net::PeerIdentity::Local(0);
  for (const auto& route : GuardedRoutes()) {
    SCOPED_TRACE(route.target);
    // A permitted peer's body is kept, unless the route's method takes none.
    EXPECT_EQ(gate.AtHead(head(route.method, route.target, root)).kind,
              route.method == "GET" ? Kind::kDiscardBody : Kind::kReadBody);
    for (const auto& sender : {net::PeerIdentity::Local(kNobody), net::PeerIdentity::Remote(),
                               net::PeerIdentity::Unknown("socket owner: the socket is closed")}) {
      auto verdict = gate.AtHead(head(route.method, route.target, sender));
      ASSERT_EQ(verdict.kind, Kind::kAnswer);
      EXPECT_EQ(verdict.answer.status, 403);
      EXPECT_TRUE(verdict.answer.close);
      EXPECT_EQ(ContentType(verdict.answer), "application/json");
      // The same answer as the filter behind it gives.
      EXPECT_EQ(verdict.answer.body, Send(route.method, route.target, route.body, {}, sender).body);
    }
  }
  const std::pair<std::string, std::string> bodiless[] = {
      {"GET", std::string(kBase) + "/healthz"}, {"GET", std::string(kBase) + "/metrics"},
      {"GET", std::string(kBase) + "/steps"},   {"POST", std::string(kBase) + "/healthz"},  // 405
      {"GET", std::string(kBase) + "/sched"},   {"PUT", std::string(kBase) + "/run"},      // 404
      {"PUT", "/nowhere"},
  };
  for (const auto& [method, target] : bodiless) {
    for (const auto& sender : {root, net::PeerIdentity::Local(kNobody)}) {
      EXPECT_EQ(gate.AtHead(head(method, target, sender)).kind, Kind::kDiscardBody) << method << " " << target;
    }
  }
  EXPECT_TRUE(Logged("Local API request refused"));
  EXPECT_FALSE(Logged("Incoming request"));
}

TEST_F(RoutesTest, RefusalsAreLoggedOncePerSenderAndMinute) {
  registered = true;
  auto refusals = [this] {
    std::vector<std::string> records;
    std::string text = sink->Text();
    for (size_t at = 0; (at = text.find(R"("msg":"Local API request refused")", at)) != std::string::npos; ++at) {
      size_t end = text.find('\n', at);
      records.push_back(text.substr(at, end - at));
    }
    return records;
  };
  const std::string sync = std::string(kBase) + "/applications/sync";
  for (int i = 0; i < 5; ++i) Send("PUT", sync, "", {}, net::PeerIdentity::Local(kNobody));
  Send("PUT", sync, "", {}, net::PeerIdentity::Local(1000));
  Send("PUT", sync, "", {}, net::PeerIdentity::Unknown("x"));
  auto first = refusals();
  ASSERT_EQ(first.size(), 3u) << sink->Text();
  EXPECT_THAT(first[0], HasSubstr(R"("sender":"uid 65534")"));
  EXPECT_THAT(first[0], HasSubstr(R"("refused":1,"uid":65534)"));
  EXPECT_THAT(first[1], HasSubstr(R"("sender":"uid 1000")"));
  EXPECT_THAT(first[2], HasSubstr(R"("sender":"unidentified")"));
  EXPECT_THAT(first[2], HasSubstr(R"("error":"x")"));

  clock->Advance(std::chrono::seconds(59));
  Send("PUT", sync, "", {}, net::PeerIdentity::Local(kNobody));
  EXPECT_EQ(refusals().size(), 3u);
  clock->Advance(std::chrono::seconds(1));
  Send("PUT", sync, "", {}, net::PeerIdentity::Local(kNobody));
  auto later = refusals();
  ASSERT_EQ(later.size(), 4u);
  // The record counts the refusals since the last one of that sender.
  EXPECT_THAT(later[3], HasSubstr(R"("sender":"uid 65534")"));
  EXPECT_THAT(later[3], HasSubstr(R"("refused":6)"));
  EXPECT_THAT(sink->Text(), Not(HasSubstr("Incoming request")));
}

TEST(PermittedPeersTest, ConfiguredUsersByNameOrIdBesideRoot) {
  auto permitted = PermittedPeers::FromConfigured({"nobody", "1234"}, false);
  ASSERT_TRUE(permitted.has_value()) << permitted.error().message();
  EXPECT_TRUE(permitted->Permits(net::PeerIdentity::Local(0)));
  EXPECT_TRUE(permitted->Permits(net::PeerIdentity::Local(kNobody)));
  EXPECT_TRUE(permitted->Permits(net::PeerIdentity::Local(1234)));
  EXPECT_FALSE(permitted->Permits(net::PeerIdentity::Local(1235)));
  EXPECT_FALSE(permitted->Permits(net::PeerIdentity::Remote()));
  EXPECT_FALSE(permitted->Permits(net::PeerIdentity::Unknown("")));

  auto remote = PermittedPeers::FromConfigured({}, true);
  ASSERT_TRUE(remote.has_value());
  EXPECT_TRUE(remote->Permits(net::PeerIdentity::Remote()));
  EXPECT_FALSE(remote->Permits(net::PeerIdentity::Unknown("")));
  EXPECT_FALSE(remote->Permits(net::PeerIdentity::Local(kNobody)));

  for (std::string bad : {"no-such-user-here", "", "4294967295"}) {
    EXPECT_FALSE(PermittedPeers::FromConfigured({bad}, false).has_value()) << bad;
  }
}

TEST(InitRoutesTest, RefusesABaseThatIsNotAnAbsolutePath) {
  auto handlers = std::make_shared<Handlers>(HandlerDeps{});
  for (std::string base : {"", "api/plovet"}) {
    auto routes = InitRoutes(
        base, handlers, [] { return true; }, log::Logger::Discard(), RootOnly());
    EXPECT_FALSE(routes.has_value()) << base;
  }
  EXPECT_FALSE(InitRoutes(
                   "/api", handlers, [] { return true; }, log::Logger::Discard(), nullptr)
                   .has_value());
}

TEST(RouterTest, RootBaseKeepsRootRoutesAndTrailingSlashIsIgnored) {
  for (std::string base : {"/", "/api/"}) {
    HandlerDeps deps;
    deps.manager = std::make_shared<FakeManager>();
    deps.gardix = std::make_shared<FakeScoring>();
    auto routes = InitRoutes(
        base, std::make_shared<Handlers>(deps), [] { return true; }, log::Logger::Discard(), RootOnly());
    ASSERT_TRUE(routes.has_value());
    std::string prefix = base == "/" ? "" : "/api";
    net::Request health;
    health.identity = net::PeerIdentity::Local(kNobody);
    health.method = "GET";
    health.target = health.path = prefix + "/healthz";
    EXPECT_EQ((*routes)->Serve(health).status, 200) << base;
    net::Request run;
    run.identity = net::PeerIdentity::Local(0);
    run.method = "PUT";
    run.target = run.path = "/run";
    run.body = "{}";
    EXPECT_EQ((*routes)->Serve(run).status, 204) << base;
  }
}

}  // namespace
}  // namespace plovet::server
