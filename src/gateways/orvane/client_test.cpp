#include "gateways/orvane/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/version.h"
#include "gateways/errors.h"
#include "gateways/fake_transport.h"
#include "gateways/retrier_err.h"
#include "testing/fake_random.h"
#include "testing/fakes.h"

namespace plovet::gateways::orvane {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FakeSleeper;
using testing::FakeTransport;

class RetryingClientTest : public ::testing::Test {
 protected:
  // Reads transport_ at the time of the call, so a test that swaps the transport has to do so
  // before calling Make. The default backoff of 2s gives pauses of 2s, 4s, 8s.
  std::shared_ptr<Client> Make(int maxRetryCount, Duration backoff = seconds(2)) {
    return NewClientWithRetry(transport_, logger_, maxRetryCount, backoff, sleeper_);
  }
  // Counts every call on the current transport since it was created, not just those of the latest
  // request.
  size_t Attempts() const { return transport_->Calls().size(); }
  std::string Log() const { return sink_->Text(); }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeSleeper> sleeper_ = std::make_shared<FakeSleeper>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  // Debug level is needed: DoRetryableRequest builds its body record only when that level is
  // enabled.
  std::shared_ptr<const log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "plovet");
};

TEST_F(RetryingClientTest, BackoffDoublesFromTheInterval) {
  // Five pauses mean up to six attempts, since the list holds the waits between attempts.
  EXPECT_THAT(Make(5, seconds(1))->backoffAlg(), ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)));
  EXPECT_THAT(Make(0)->backoffAlg(), IsEmpty());
  // A negative count from the configuration means no retries.
  EXPECT_THAT(Make(-3)->backoffAlg(), IsEmpty());
  // Pauses that would overflow stay at the largest duration.
  std::vector<Duration> many = Make(80, seconds(1))->backoffAlg();
  ASSERT_EQ(many.size(), 80u);
  EXPECT_EQ(many.back(), Duration::max());
}

TEST_F(RetryingClientTest, RetriedStatusRunsOutOfPausesAndReturnsWithoutError) {
  // One first attempt and three repeats use up exactly four replies; the numbered bodies show
  // which attempt's reply is returned.
  for (int i = 0; i < 4; ++i) transport_->Push(500, "fail " + std::to_string(i));
  Response resp = Make(3)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "fail 3");
  EXPECT_FALSE(resp.error);
  EXPECT_EQ(Attempts(), 4u);
  // No pause follows the last attempt, so four attempts give three pauses.
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(2), seconds(4), seconds(8)));
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"HTTP request failed. Try to repeat request attempt","status":500)"));
}

// Without extra codes, 409, 429 and 500 are repeated, while 502, 503 and 504 come back after one
// attempt. Two pauses make three attempts the upper limit.
TEST_F(RetryingClientTest, ClassificationOfStatuses) {
  struct Case {
    int status;
    size_t attempts;  // with two pauses available
  } cases[] = {{200, 1}, {201, 1}, {204, 1}, {301, 1}, {400, 1}, {403, 1}, {404, 1}, {409, 3},
               {429, 3}, {500, 3}, {502, 1}, {503, 1}, {504, 1}};
  for (const auto& c : cases) {
    // A status that is not retried leaves two replies in the queue, so each case gets its own
    // transport and its attempts count from zero.
    transport_ = std::make_shared<FakeTransport>();
    for (int i = 0; i < 3; ++i) transport_->Push(c.status);
    Response resp = Make(2)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
    EXPECT_EQ(resp.status, c.status);
    // Even a status that used up its retries comes back without an error.
    EXPECT_FALSE(resp.error) << c.status;
    EXPECT_EQ(Attempts(), c.attempts) << c.status;
  }
}

TEST_F(RetryingClientTest, UnauthorizedRenewsTheTokenAndRetries) {
  transport_->Push(401);
  transport_->Push(200, "ok");
  Response resp = Make(3)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "ok");
  // The renewal takes place between the two attempts and is not itself counted as an attempt.
  EXPECT_EQ(transport_->Refreshes(), 1);
  EXPECT_EQ(Attempts(), 2u);
  EXPECT_THAT(Log(), HasSubstr("Authorization failed. Trying to refresh token"));

  // A failed renewal is logged and the request is still repeated.
  transport_->Push(401);
  transport_->Push(401);
  transport_->PushRefreshError(Error("api error, code: 500"));
  resp = Make(1)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 401);
  // One refresh came from the first part. With one pause there are two attempts here, and each 401
  // triggers a renewal, the last one included: 1 + 2 = 3.
  EXPECT_EQ(transport_->Refreshes(), 3);
  EXPECT_EQ(Attempts(), 4u);
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"Refresh token failed.","error":"api error, code: 500")"));

  // Without pauses the renewal still happens once and the 401 comes back.
  transport_->Push(401);
  // Three refreshes so far, plus one for this single attempt, make four.
  resp = Make(0)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 401);
  EXPECT_EQ(transport_->Refreshes(), 4);
}

// Only the AGENT_CORE domain with one of two codes counts as a routing failure. Another domain,
// another code, text that is not JSON and an empty body all leave a plain 404.
TEST_F(RetryingClientTest, RoutingFailureOfTheAgentCore) {
  struct Case {
    std::string reply;
    bool unknownRoute;
  } cases[] = {
      {R"({"domain":"AGENT_CORE","code":"UNKNOWN_PROXY_ROUTE"})", true},
      {R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"no route"}})", true},
      {R"({"domain":"POLM","code":"NOT_FOUND"})", false},
      {R"({"domain":"AGENT_CORE","code":"OTHER"})", false},
      {"page not found", false},
      {"", false},
  };
  for (const auto& c : cases) {
    transport_ = std::make_shared<FakeTransport>();
    transport_->Push(404, c.reply);
    Response resp = Make(3)->DoRetryableRequest("GET", "/api/nowhere", std::nullopt, {});
    EXPECT_EQ(resp.status, 404) << c.reply;
    // The reply is handed back unchanged even when the routing error is set, so a caller can still
    // read the record.
    EXPECT_EQ(resp.body, c.reply);
    EXPECT_EQ(resp.error.Has(ErrUnknownProxyRoute()), c.unknownRoute) << c.reply;
    // Negating both sides turns the error into a bool; it also proves that no other error is set
    // in the plain cases.
    EXPECT_EQ(!resp.error, !c.unknownRoute) << c.reply;
    // A 404 is not repeated although three pauses are available.
    EXPECT_EQ(Attempts(), 1u) << c.reply;
  }
}

TEST_F(RetryingClientTest, TransportFailureGives424) {
  const Error refused("dial unix: connection refused");
  // The transport reports -1 as status when no HTTP reply arrived; the client replaces it with
  // 424.
  transport_->Push({-1, "", refused});
  Response resp = Make(3)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 424);
  // The message carries only the status. The cause is not in the text and has to be looked up with
  // Has, as below.
  EXPECT_EQ(resp.error.message(), "424: ");
  ASSERT_NE(resp.error.As<RetrierErr>(), nullptr);
  EXPECT_EQ(resp.error.As<RetrierErr>()->Status, 424);
  EXPECT_TRUE(resp.error.Has(refused));
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_THAT(sleeper_->Pauses(), IsEmpty());
  // The log keeps the transport's own status and cause, which the returned status and message no
  // longer show.
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"[DoRetryableRequest] Request failed","error":"dial unix: connection refused","status":-1,"method":"GET","path":"/api/x")"));

  // Retried only when 424 is among the extra codes; a later success clears the error.
  transport_->Push({-1, "", refused});
  transport_->Push(200, "ok");
  resp = Make(3)->WithRetryableCodes({424})->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 200);
  EXPECT_FALSE(resp.error);
  // One attempt from the first part and two from this one.
  EXPECT_EQ(Attempts(), 3u);
}

// Records what the transport tells its observer, in order.
class RecordingObserver final : public ExchangeObserver {
 public:
  void OnAttempt(const ExchangeAttempt& a) override {
    events.push_back(std::string(a.method) + " " + std::string(a.path) + " " + std::to_string(a.status));
  }
  void OnRetryPause(std::string_view path, Duration pause) override {
    events.push_back("pause " + std::string(path) + " " +
                     std::to_string(std::chrono::duration_cast<seconds>(pause).count()));
  }
  std::vector<std::string> events;
};

TEST_F(RetryingClientTest, TheObserverHearsEveryAttemptAndPauseAlsoThroughDerivedClients) {
  auto observer = std::make_shared<RecordingObserver>();
  auto client = NewClientWithRetry(transport_, logger_, 2, seconds(1), sleeper_, observer);
  transport_->Push(500);
  transport_->Push({-1, "", Error("EOF")});
  transport_->Push(200, "ok");
  EXPECT_EQ(client->WithRetryableCodes({424})->DoRetryableRequest("PUT", "/api/x", std::nullopt, {}).status, 200);
  EXPECT_THAT(observer->events, ElementsAre("PUT /api/x 500", "pause /api/x 1", "PUT /api/x 0", "pause /api/x 2",
                                            "PUT /api/x 200"));
  // A single attempt is heard of too.
  transport_->Push(404);
  client->DoRequest("GET", "/api/y", std::nullopt, {});
  EXPECT_EQ(observer->events.back(), "GET /api/y 404");
}

// The pacing options against answers that carry Retry-After: the pauses slept, and what the
// observer hears (the pause actually slept, the wait each attempt asked for).
class PacedClientTest : public RetryingClientTest {
 protected:
  std::shared_ptr<Client> Paced(RetryPacing pacing, int maxRetryCount = 3, Duration backoff = seconds(1)) {
    pacing.random = random_;
    pacing.clock = clock_;
    return NewClientWithRetry(transport_, logger_, maxRetryCount, backoff, sleeper_, observer_, std::move(pacing));
  }
  void Answer(int status, std::string retryAfter) {
    transport_->Push(Response{status, "busy", {}, std::move(retryAfter)});
  }

  std::shared_ptr<testing::FakeRandom> random_ = std::make_shared<testing::FakeRandom>(std::vector<double>{0, 0.5, 1});
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(std::chrono::system_clock::from_time_t(784111747));  // 1994-11-06 08:49:07
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(PacedClientTest, WithoutPacingRetryAfterChangesNothing) {
  Answer(429, "30");
  Answer(500, "30");
  Answer(429, "30");
  transport_->Push(200, "ok");
  EXPECT_EQ(Paced({})->DoRetryableRequest("GET", "/api/x", std::nullopt, {}).status, 200);
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(1), seconds(2), seconds(4)));
  EXPECT_THAT(random_->Bounds(), IsEmpty());
}

TEST_F(PacedClientTest, JitterDrawsEachPauseUpToTheListedOneAndKeepsTheAttempts) {
  RetryPacing pacing;
  pacing.jitter = true;
  for (int i = 0; i < 4; ++i) transport_->Push(500);
  Response resp = Paced(pacing)->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(Attempts(), 4u);
  // Fractions 0, 0.5 and 1 of [0, 1 s], [0, 2 s] and [0, 4 s], both ends included.
  EXPECT_THAT(random_->Bounds(), ElementsAre(1000000001u, 2000000001u, 4000000001u));
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(0), seconds(1), seconds(4)));
  EXPECT_THAT(observer_->events, ElementsAre("GET /api/x 500", "pause /api/x 0", "GET /api/x 500", "pause /api/x 1",
                                             "GET /api/x 500", "pause /api/x 4", "GET /api/x 500"));
}

// A wait that fits in the listed pause is that pause; a longer one ends the retries with its answer
// (the caller defers), so that no thread sleeps through a wait the server may make as long as it likes.
TEST_F(PacedClientTest, RetryAfterWithinTheListedPauseIsSleptAndALongerOneEndsTheRetries) {
  struct Case {
    int status;
    std::string retryAfter;
    std::optional<Duration> pause;  // after the first attempt, whose listed pause is 10 s; none: no retry
  } cases[] = {
      {429, "10", seconds(10)},
      {429, "4", seconds(10)},
      {503, "Sun, 06 Nov 1994 08:49:12 GMT", seconds(10)},
      {429, "11", std::nullopt},
      {503, "Sun, 06 Nov 1994 08:49:27 GMT", std::nullopt},
      {429, "Mon, 06 Nov 1995 08:49:07 GMT", std::nullopt},  // a year away: capped, still longer
      {503, "99999999", std::nullopt},
      {429, "-5", seconds(10)},                               // malformed: ignored
      {429, "later", seconds(10)},
      {500, "30", seconds(10)},                               // only 429 and 503 ask for a wait
      {409, "30", seconds(10)},
  };
  RetryPacing pacing;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = seconds(60);
  auto client = Paced(pacing, 3, seconds(10))->WithRetryableCodes({503});
  for (const Case& c : cases) {
    transport_->Push(Response{c.status, "busy", {}, c.retryAfter});
    if (c.pause) transport_->Push(200, "ok");
    const size_t pausesBefore = sleeper_->Pauses().size();
    const size_t attemptsBefore = Attempts();
    Response resp = client->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
    if (!c.pause) {
      EXPECT_EQ(resp.status, c.status) << c.retryAfter;
      EXPECT_FALSE(resp.error) << c.retryAfter;
      EXPECT_EQ(Attempts() - attemptsBefore, 1u) << c.retryAfter;
      EXPECT_EQ(sleeper_->Pauses().size(), pausesBefore) << c.retryAfter;
      continue;
    }
    EXPECT_EQ(resp.status, 200) << c.retryAfter;
    ASSERT_EQ(sleeper_->Pauses().size(), pausesBefore + 1) << c.retryAfter;
    EXPECT_EQ(sleeper_->Pauses().back(), *c.pause) << c.status << " " << c.retryAfter;
  }
}

// Only paths under the deferred prefix end on a long asked wait: another caller cannot defer, so
// its request sleeps the wait (in the sleeper's slices) and tries again, as the unit's address
// published at start must.
TEST_F(PacedClientTest, ALongAskedWaitOutsideTheDeferredPathsIsSlept) {
  RetryPacing pacing;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = seconds(60);
  pacing.deferredPrefix = "/api/policy_management";
  auto client = Paced(pacing);
  Answer(429, "30");
  transport_->Push(200, "ok");
  EXPECT_EQ(client->DoRetryableRequest("PUT", "/api/agent/v1/units/u", std::nullopt, {}).status, 200);
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(30)));
  Answer(429, "30");
  EXPECT_EQ(client->DoRetryableRequest("GET", "/api/policy_management/v2/applications", std::nullopt, {}).status, 429);
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(30))) << "no pause: the caller defers";
  EXPECT_EQ(Attempts(), 3u);
}

TEST_F(PacedClientTest, WithJitterTheDrawnPauseFollowsTheAskedWait) {
  RetryPacing pacing;
  pacing.jitter = true;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = seconds(60);
  random_ = std::make_shared<testing::FakeRandom>(std::vector<double>{0.5});
  Answer(503, "5");
  Answer(503, "");  // no header: the drawn pause alone
  transport_->Push(200, "ok");
  auto client = Paced(pacing, 3, seconds(10))->WithRetryableCodes({503});
  EXPECT_EQ(client->DoRetryableRequest("GET", "/api/x", std::nullopt, {}).status, 200);
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(seconds(10), seconds(10)));
}

// A pause that the sleeper cuts short (the service stops) ends the retries with the last answer.
TEST_F(RetryingClientTest, APauseCutShortEndsTheRetries) {
  struct StoppedSleeper final : Sleeper {
    void Sleep(Duration) override {}
    bool Pause(Duration) override { return false; }
  };
  auto client = NewClientWithRetry(transport_, logger_, 3, seconds(1), std::make_shared<StoppedSleeper>());
  transport_->Push(500);
  transport_->Push(200, "ok");
  EXPECT_EQ(client->DoRetryableRequest("GET", "/api/x", std::nullopt, {}).status, 500);
  EXPECT_EQ(Attempts(), 1u);
}

TEST_F(PacedClientTest, TheObserverHearsTheAskedWaitOfEachAttempt) {
  std::vector<std::optional<Duration>> asked;
  struct AskedObserver final : ExchangeObserver {
    explicit AskedObserver(std::vector<std::optional<Duration>>& out) : out(out) {}
    void OnAttempt(const ExchangeAttempt& a) override { out.push_back(a.retryAfter); }
    void OnRetryPause(std::string_view, Duration) override {}
    std::vector<std::optional<Duration>>& out;
  };
  RetryPacing pacing;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = seconds(60);
  pacing.clock = clock_;
  auto client = NewClientWithRetry(transport_, logger_, 0, seconds(1), sleeper_,
                                   std::make_shared<AskedObserver>(asked), pacing);
  Answer(503, "7");
  Answer(503, "3600");
  Answer(200, "7");
  transport_->Push({-1, "", Error("EOF")});
  for (int i = 0; i < 4; ++i) client->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_THAT(asked, ElementsAre(std::optional<Duration>(seconds(7)), std::optional<Duration>(seconds(60)),
                                 std::nullopt, std::nullopt));
}

TEST_F(RetryingClientTest, DerivedCodesReplaceTheParentsAndShareTheRest) {
  // With one pause, a retried status takes two attempts and any other takes one, so the attempt
  // count alone shows which codes a client has.
  auto parent = Make(1);
  auto with502 = parent->WithRetryableCodes({502});
  // Derived from a client that retries 502, yet the cases below expect 502 to be sent once: codes
  // are replaced, not added up. The fixed status 409 is retried by all three clients.
  auto with503 = std::static_pointer_cast<Client>(with502)->WithRetryableCodes({503});
  struct Case {
    std::shared_ptr<RetryableTransport> client;
    int status;
    size_t attempts;
  } cases[] = {
      {parent, 502, 1}, {with502, 502, 2}, {with503, 502, 1}, {with503, 503, 2},
      {parent, 409, 2}, {with502, 409, 2}, {with503, 409, 2},
  };
  for (const auto& c : cases) {
    // All clients here send through the same transport, so attempts are measured as a difference.
    size_t before = Attempts();
    transport_->Push(c.status);
    transport_->Push(c.status);
    Response resp = c.client->DoRetryableRequest("GET", "/api/x", std::nullopt, {});
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(Attempts() - before, c.attempts) << c.status;
    // Drain what was not used so the next case starts clean.
    if (c.attempts == 1) transport_->DoRequest("GET", "/drain", std::nullopt, {});
  }
  // The derived clients use the parent's pauses and sleeper.
  EXPECT_EQ(sleeper_->Pauses().size(), 5u);
  for (Duration p : sleeper_->Pauses()) EXPECT_EQ(p, seconds(2));
}

TEST_F(RetryingClientTest, DoRequestAddsTheDefaultUserAgentAndLogsTheRequest) {
  auto client = Make(0);
  transport_->Push(200, "a");
  Response resp = client->DoRequest("GET", "/api/x", std::nullopt, {});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "a");
  std::string agent = "Plovet/" + VersionText();
  // The whole header set is compared, so this also shows that nothing but the agent is added.
  EXPECT_EQ(transport_->Calls().back().headers, (HeaderMap{{"User-Agent", {agent}}}));
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"External request","method":"GET","uri":"/api/x","headers":{"User-Agent":[")" + agent + R"("]}})"));
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"External request completed","method":"GET","uri":"/api/x")"));

  // With a User-Agent already present, the set has to reach the transport exactly as given.
  HeaderMap given{{"User-Agent", {"custom"}}, {"X-Proxy-Forceroute", {"local"}}};
  // DoRequest makes a single attempt, so even a status that would otherwise be retried comes
  // straight back.
  transport_->Push(500, "b");
  resp = client->DoRequest("PUT", "/api/y", R"({"k":1})", given);
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(transport_->Calls().back().headers, given);
  EXPECT_EQ(transport_->Calls().back().body, std::optional<std::string>(R"({"k":1})"));
}

TEST_F(RetryingClientTest, LogsMaskCredentialHeadersAndSecretBodyMembers) {
  auto client = Make(0);
  transport_->Push(200);
  // The body holds secrets at two levels, one directly and one inside an array of objects, to show
  // that masking walks into both. The identity stays readable.
  client->DoRetryableRequest("POST", "/api/credentials_store/v3/credentials",
                             R"({"identity":"admin","secret":"czNjcjN0","nested":[{"password":"pw1"}]})",
                             {{"X-Forward-Authorization", {"Bearer leaked"}}});
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr(R"("identity":"admin","secret":"[MASKED]","nested":[{"password":"[MASKED]"}])"));
  EXPECT_THAT(log, HasSubstr(R"("X-Forward-Authorization":["[MASKED]"])"));
  // Searching the whole log covers the body record as well as both header records.
  EXPECT_EQ(log.find("czNjcjN0"), std::string::npos);
  EXPECT_EQ(log.find("pw1"), std::string::npos);
  EXPECT_EQ(log.find("leaked"), std::string::npos);

  // Deep nesting is masked as a whole rather than walked.
  std::string deep = std::string(200, '[') + R"({"token":"deep-tok"})" + std::string(200, ']');
  transport_->Push(200);
  client->DoRetryableRequest("POST", "/api/x", deep, {});
  EXPECT_EQ(Log().find("deep-tok"), std::string::npos);
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"[DoRetryableRequest] Executing request","method":"POST","path":"/api/x","body":)"));
}

TEST_F(RetryingClientTest, RefreshTokenGoesToTheTransport) {
  transport_->PushRefreshError(Error("api error, code: 500"));
  // The transport's error passes through the client without a prefix.
  EXPECT_EQ(Make(0)->RefreshToken().message(), "api error, code: 500");
  EXPECT_EQ(transport_->Refreshes(), 1);
  EXPECT_THAT(Log(), HasSubstr("[Gateway] Refreshing token"));
}

TEST_F(RetryingClientTest, GetOrvaneRegistration) {
  auto client = Make(0);
  transport_->Push(200, R"({"cloud":true,"server":"https://mgmt","tenantId":"t1","units":["a"]})");
  Result<::plovet::orvane::Registration> reg = client->GetOrvaneRegistration();
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  EXPECT_TRUE(reg->Cloud);
  EXPECT_EQ(reg->Server, "https://mgmt");
  EXPECT_EQ(reg->TenantID, "t1");
  EXPECT_EQ(transport_->Calls().back().method, "GET");
  EXPECT_EQ(transport_->Calls().back().path, "/api/agent/v1/registration");
  EXPECT_EQ(transport_->Calls().back().body, std::nullopt);

  // A string where a bool is expected is valid JSON but does not fit the record, so decoding
  // fails.
  transport_->Push(200, R"({"cloud":"yes"})");
  reg = client->GetOrvaneRegistration();
  ASSERT_FALSE(reg.has_value());
  EXPECT_TRUE(reg.error().Has(ErrDecodeJSON()));
  // The returned message stays short; the body and the parser's detail go to the log.
  EXPECT_EQ(reg.error().message(), "failed to decode json");
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"Failed to decode JSON","body":"{\"cloud\":\"yes\"}","error":)"));

  transport_->Push(503, "busy");
  reg = client->GetOrvaneRegistration();
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().message(), "status 503 while getting orvane registration");
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"Unexpected response","status":503,"body":"busy")"));

  // The routing error from DoRetryableRequest has to stay recognisable to the caller instead of
  // becoming a general status message.
  transport_->Push(404, R"({"domain":"AGENT_CORE","code":"UNKNOWN_PROXY_ROUTE"})");
  reg = client->GetOrvaneRegistration();
  ASSERT_FALSE(reg.has_value());
  EXPECT_TRUE(reg.error().Has(ErrUnknownProxyRoute()));
}

TEST_F(RetryingClientTest, InstallationIsRegisteredInCloud) {
  // Registered in the cloud means both that cloud is true and that server is not empty. Missing
  // members count as false, not as an error.
  struct Case {
    std::string reply;
    bool want;
  } cases[] = {
      {R"({"cloud":true,"server":"https://c"})", true},
      {R"({"cloud":true,"server":""})", false},
      {R"({"cloud":false,"server":"https://s"})", false},
      {R"({})", false},
  };
  auto client = Make(0);
  for (const auto& c : cases) {
    transport_->Push(200, c.reply);
    Result<bool> registered = client->InstallationIsRegisteredInCloud();
    ASSERT_TRUE(registered.has_value()) << c.reply;
    EXPECT_EQ(*registered, c.want) << c.reply;
  }
  // A failed lookup gives an error rather than false, with the inner message kept after a prefix.
  transport_->Push(500);
  Result<bool> registered = client->InstallationIsRegisteredInCloud();
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().message(),
            "getting orvane registration status: status 500 while getting orvane registration");
}

TEST_F(RetryingClientTest, UpdateUnitInfo) {
  auto client = Make(2);
  // The 409 is retried, so one update takes two calls.
  transport_->Push(409);
  transport_->Push(200);
  EXPECT_FALSE(client->UpdateUnitInfo("u", "127.0.0.1:8080"));
  ASSERT_EQ(Attempts(), 2u);
  FakeTransport::Call call = transport_->Calls().back();
  EXPECT_EQ(call.method, "PUT");
  // The unit is identified by the path; the body carries the location, with the scheme put in
  // front of the given address.
  EXPECT_EQ(call.path, "/api/agent/v1/units/u");
  ASSERT_TRUE(call.body.has_value());
  EXPECT_THAT(*call.body, HasSubstr(R"("location":"http://127.0.0.1:8080")"));
  EXPECT_THAT(*call.body, HasSubstr(R"("name":"")"));
  EXPECT_THAT(Log(), HasSubstr(R"("msg":"Updated unit info","name":"u","address":"127.0.0.1:8080")"));

  transport_->Push(400, "bad unit");
  EXPECT_EQ(client->UpdateUnitInfo("u", "h:1").message(), "failed to set unit location. Status: 400, Response: bad unit");
  // Nothing follows the second colon because the 424 error's text leaves out its cause.
  transport_->Push({-1, "", Error("refused")});
  EXPECT_EQ(client->UpdateUnitInfo("u", "h:1").message(), "failed to set unit location: 424: ");
}

}  // namespace
}  // namespace plovet::gateways::orvane
