// The sign-on client, the retrying transport and the resource gateway against the in-process
// agent core stand-in over a real unix socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/errors.h"
#include "gateways/orvane/client.h"
#include "gateways/wkr/client.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"
#include "sim/orvane_sim.h"
#include "testing/fake_random.h"
#include "testing/fakes.h"

namespace plovet::gateways::orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SimIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    options.sleeper = std::make_shared<testing::FakeSleeper>();
    auto started = sim::OrvaneSim::Start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    sim_ = std::move(*started);
    ipc::LocalClientOptions clientOptions;
    clientOptions.socket_path = sim_->socket_path();
    http_ = std::make_shared<ipc::LocalClient>(clientOptions);

    su_orvane::Backend backend = su_orvane::NewBackend(http_);
    auto sso = su_orvane::NewSSOClient("plovet", backend, backend, logger_);
    ASSERT_TRUE(sso.has_value()) << sso.error().message();
    sso_ = *sso;
    client_ = NewClientWithRetry(sso_, logger_, 2, std::chrono::seconds(1), sleeper_);
  }
  void TearDown() override {
    // A failed assertion in SetUp can leave sim_ null, and TearDown still runs after it.
    if (sim_) {
      // Stop returns an Error, which is false when the stop succeeded.
      EXPECT_FALSE(sim_->Stop());
    }
  }

  // One text for each recorded request, method and target, for example "GET /api/wkr/resources",
  // in the order recorded.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : sim_->Requests()) paths.push_back(r.method + " " + r.target);
    return paths;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakeSleeper> sleeper_ = std::make_shared<testing::FakeSleeper>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<const log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "plovet");
  std::unique_ptr<sim::OrvaneSim> sim_;
  std::shared_ptr<ipc::LocalClient> http_;
  std::shared_ptr<su_orvane::Client> sso_;
  std::shared_ptr<Client> client_;
};

TEST_F(SimIntegrationTest, SignOnThenAgentCoreCalls) {
  // The sign-on is one client registration followed by two token requests. The indexes into signOn
  // below rely on this order.
  EXPECT_THAT(Paths(), ElementsAre("POST /idp/clients", "POST /idp/token", "POST /idp/token"));
  std::vector<sim::RecordedRequest> signOn = sim_->Requests();
  EXPECT_EQ(GetHeader(signOn[0].headers, "User-Agent"), "plovet");
  EXPECT_EQ(GetHeader(signOn[1].headers, "X-Unit-Name"), "plovet");
  EXPECT_EQ(GetHeader(signOn[2].headers, "User-Agent"), "plovet");

  Result<::plovet::orvane::Status> status = sso_->GetStatus();
  ASSERT_TRUE(status.has_value()) << status.error().message();
  Result<::plovet::orvane::Identity> id = sso_->GetID();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_FALSE(id->ID.empty());
  EXPECT_THAT(sso_->Status(), HasSubstr("registered on cloud server"));

  // Neither the issued secret nor the bearer texts reach the log.
  std::string form = signOn[2].body;
  // The secret is cut out of the form text. "client_secret=" is 14 characters long, so the value
  // starts at at + 14 and runs to the next '&', or to the end of the form if there is none.
  size_t at = form.find("client_secret=");
  ASSERT_NE(at, std::string::npos);
  std::string secret = form.substr(at + 14, form.find('&', at) - at - 14);
  // An empty text is found at position 0 of every string, so the log check below would fail for
  // the wrong reason.
  ASSERT_FALSE(secret.empty());
  std::string log = sink_->Text();
  EXPECT_THAT(log, HasSubstr("[NewClient] Successfully created su_orvane client"));
  EXPECT_EQ(log.find(secret), std::string::npos);
  // The list is read again here, so it also holds the requests made by GetStatus and GetID, not
  // just those of the sign-on.
  for (const auto& r : sim_->Requests()) {
    std::string bearer = GetHeader(r.headers, "Authorization");
    if (!bearer.empty()) {
      // Dropping the 7 characters of "Bearer " leaves the token, so it is found even if it was
      // logged without its prefix.
      EXPECT_EQ(log.find(bearer.substr(7)), std::string::npos);
    }
  }
}

TEST_F(SimIntegrationTest, BodilessWritesCarryContentLengthZero) {
  // The sign-on's first request is a POST without a body.
  std::vector<sim::RecordedRequest> signOn = sim_->Requests();
  ASSERT_FALSE(signOn.empty());
  EXPECT_EQ(signOn[0].target, "/idp/clients");
  EXPECT_EQ(signOn[0].headers["Content-Length"], std::vector<std::string>{"0"});

  // Without the clearing, the three sign-on requests would be counted among the five expected
  // below.
  sim_->ClearRequests();
  for (const char* method : {"POST", "PUT", "PATCH", "GET", "DELETE"}) {
    // DoRequest is used so that each method gives exactly one recorded request. The replies do not
    // matter here, only what was sent.
    client_->DoRequest(method, "/api/wkr/resources", std::nullopt, {});
  }
  std::vector<sim::RecordedRequest> sent = sim_->Requests();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& r : sent) {
    const bool write = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    // GetHeader gives an empty text for a header that is not there, which is what GET and DELETE
    // must show. The three writing methods must state a length of 0.
    EXPECT_EQ(GetHeader(r.headers, "Content-Length"), write ? "0" : "") << r.method;
    EXPECT_FALSE(HasHeader(r.headers, "Content-Type")) << r.method;
    EXPECT_EQ(r.body, "") << r.method;
  }
}

TEST_F(SimIntegrationTest, RegistrationAndUnitInfo) {
  Result<bool> cloud = client_->InstallationIsRegisteredInCloud();
  ASSERT_TRUE(cloud.has_value()) << cloud.error().message();
  EXPECT_TRUE(*cloud);

  // The answer follows the mode at once, so the client asks the agent core again on each call and
  // does not remember the first result.
  sim_->SetRegistration(sim::RegistrationMode::Server);
  cloud = client_->InstallationIsRegisteredInCloud();
  ASSERT_TRUE(cloud.has_value());
  EXPECT_FALSE(*cloud);
  sim_->SetRegistration(sim::RegistrationMode::None);
  Result<::plovet::orvane::Registration> reg = client_->GetOrvaneRegistration();
  ASSERT_TRUE(reg.has_value());
  // No registration is still a successful answer. It shows as an empty Server, not as an error.
  EXPECT_EQ(reg->Server, "");

  // A busy agent core (409) is retried.
  sim::Fault busy;
  busy.path = "/api/agent/v1/units/plovet";
  busy.status = 409;
  // The fault applies once: the first PUT gets 409, the second gets through. That is why exactly
  // one pause is expected at the end.
  busy.times = 1;
  sim_->AddFault(busy);
  // The returned Error is false on success. The assertion stops the test here, as the location
  // below is only there after a successful update.
  ASSERT_FALSE(client_->UpdateUnitInfo("plovet", "127.0.0.1:8080"));
  EXPECT_EQ(sim_->UnitLocation("plovet"), std::optional<std::string>("http://127.0.0.1:8080"));
  EXPECT_EQ(sleeper_->Pauses().size(), 1u);
}

TEST_F(SimIntegrationTest, ExpiredTokenIsRenewedAndTheRequestRepeated) {
  // The client still holds the token from the sign-on and learns that it has expired only from the
  // answer to its next request.
  sim_->ExpireTokens();
  sim_->ClearRequests();
  Response resp = client_->DoRetryableRequest("GET", "/api/wkr/resources", std::nullopt, {});
  EXPECT_EQ(resp.status, 200) << resp.body;
  EXPECT_FALSE(resp.error);
  EXPECT_THAT(Paths(), ElementsAre("GET /api/wkr/resources", "POST /idp/token", "GET /api/wkr/resources"));
  std::vector<sim::RecordedRequest> sent = sim_->Requests();
  // Request 0 carries the expired token and request 2 the renewed one. Request 1 is the renewal
  // between them.
  EXPECT_NE(GetHeader(sent[0].headers, "Authorization"), GetHeader(sent[2].headers, "Authorization"));
  EXPECT_EQ(GetHeader(sent[2].headers, "User-Agent"), "plovet");
  // X-Unit-Name belongs to the sign-on's token request, seen in the first test, and must not leak
  // into calls to services.
  EXPECT_FALSE(HasHeader(sent[2].headers, "X-Unit-Name"));
  EXPECT_THAT(sink_->Text(), HasSubstr("Authorization failed. Trying to refresh token"));
}

TEST_F(SimIntegrationTest, UnknownRouteAndTransportFailure) {
  Response resp = client_->DoRetryableRequest("GET", "/api/nobody/here", std::nullopt, {});
  EXPECT_EQ(resp.status, 404);
  // An unknown route sets both the status and an error that can be recognised with Has, so a
  // caller can tell it from a service's own 404.
  EXPECT_TRUE(resp.error.Has(ErrUnknownProxyRoute()));

  sim::Fault drop;
  drop.path = "/api/wkr/resources";
  drop.drop = true;
  sim_->AddFault(drop);
  resp = client_->DoRetryableRequest("GET", "/api/wkr/resources", std::nullopt, {});
  EXPECT_EQ(resp.status, 424);
  EXPECT_EQ(resp.error.message(), "424: ");
  // The client's sleeper has recorded nothing since SetUp, so neither the 404 nor the dropped
  // connection led to a pause.
  EXPECT_TRUE(sleeper_->Pauses().empty()) << "transport failures are not retried";

  // The same client succeeds once the fault is gone, so a broken connection does not leave it
  // unusable.
  sim_->ClearFaults();
  resp = client_->DoRetryableRequest("GET", "/api/wkr/resources", std::nullopt, {});
  EXPECT_EQ(resp.status, 200);
}

TEST_F(SimIntegrationTest, ResourceGatewayCachesTheResource) {
  // The gateway works on a transport derived from client_ with its own list of codes to retry.
  wkr::Client resources(client_->WithRetryableCodes({502, 409}), logger_);
  sim_->ClearRequests();
  for (int i = 0; i < 2; ++i) {
    Result<wkr::Resource> r = resources.GetWKRResource(false);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ID, "wkr-resource-1");
    EXPECT_EQ(r->Title, "sim-machine");
  }
  // Two calls gave one request: the second was answered from the cache.
  EXPECT_THAT(Paths(), ElementsAre("GET /api/wkr/resources"));

  sim::Fault broken;
  broken.path = "/api/wkr/resources";
  broken.status = 502;
  broken.body = R"({"domain":"WKR","code":"DOWN"})";
  sim_->AddFault(broken);
  // Passing true goes past the cache, so the fault is met and the error names the path, the status
  // and the body.
  Result<wkr::Resource> forced = resources.GetWKRResource(true);
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error().message(),
            R"(got 502 while getting WKR resource on "/api/wkr/resources". Response: {"domain":"WKR","code":"DOWN"})");
  // The failed refresh did not throw away the cached resource, which is still returned although
  // the fault is in place.
  EXPECT_EQ(resources.GetWKRResource(false)->ID, "wkr-resource-1");
}

// The stand-in answers the policy manager's listing once with 503 and a Retry-After header: the
// paced client reads the asked wait in each form, within the cap, and ends the request on it with the
// 503 (no pause); an unreadable header leaves the listed pause and the retry.
TEST_F(SimIntegrationTest, RetryAfterOfTheStandInInEachFormEndsTheRequestWithTheAskedWait) {
  auto clock = std::make_shared<testing::FakeClock>(std::chrono::system_clock::from_time_t(784111747));  // 08:49:07
  struct AskedWaits final : ExchangeObserver {
    void OnAttempt(const ExchangeAttempt& a) override { asked.push_back(a.retryAfter); }
    void OnRetryPause(std::string_view, Duration) override {}
    std::vector<std::optional<Duration>> asked;
  };
  auto observer = std::make_shared<AskedWaits>();
  RetryPacing pacing;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = std::chrono::minutes(5);
  pacing.clock = clock;
  auto paced = NewClientWithRetry(sso_, logger_, 2, std::chrono::seconds(1), sleeper_, observer, pacing)
                   ->WithRetryableCodes({503});
  struct Case {
    const char* header;
    std::optional<Duration> asked;  // none: unreadable, retried after the listed pause
  } cases[] = {
      {"45", std::chrono::seconds(45)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", std::chrono::seconds(60)},
      {"Sunday, 06-Nov-94 08:49:17 GMT", std::chrono::seconds(10)},
      {"Sun Nov  6 08:49:27 1994", std::chrono::seconds(20)},
      {"Mon, 06 Nov 1995 08:49:07 GMT", std::chrono::minutes(5)},  // a year away: capped
      {"86400000", std::chrono::minutes(5)},                       // absurd: capped
      {"-30", std::nullopt},                                       // malformed
      {"in a while", std::nullopt},
  };
  const std::string path = "/api/policy_management/v2/applications";
  for (const Case& c : cases) {
    sim::Fault busy;
    busy.path = path;
    busy.status = 503;
    busy.headers = {{"Retry-After", {c.header}}};
    busy.times = 1;
    sim_->AddFault(busy);
    const size_t before = sleeper_->Pauses().size();
    observer->asked.clear();
    Response resp = paced->DoRetryableRequest("GET", path, std::nullopt, {});
    ASSERT_FALSE(observer->asked.empty()) << c.header;
    EXPECT_EQ(observer->asked.front(), c.asked) << c.header;
    if (c.asked) {
      EXPECT_EQ(resp.status, 503) << c.header;
      EXPECT_EQ(sleeper_->Pauses().size(), before) << c.header;
    } else {
      EXPECT_EQ(resp.status, 200) << c.header;
      EXPECT_THAT(sleeper_->Pauses().size(), before + 1) << c.header;
    }
  }
}

// Refused twice by the stand-in, the jittered client draws each pause up to the listed one and
// keeps the attempts; with the stand-in's Retry-After as well, the drawn pause follows the asked wait.
TEST_F(SimIntegrationTest, JitteredPausesAgainstTheStandIn) {
  auto random = std::make_shared<testing::FakeRandom>(std::vector<double>{0.25, 0.5});
  RetryPacing pacing;
  pacing.jitter = true;
  pacing.random = random;
  pacing.honorRetryAfter = true;
  pacing.retryAfterCap = std::chrono::minutes(5);
  auto paced = NewClientWithRetry(sso_, logger_, 3, std::chrono::seconds(4), sleeper_, nullptr, pacing)
                   ->WithRetryableCodes({503});
  const std::string path = "/api/policy_management/v2/applications";
  sim::Fault busy;
  busy.path = path;
  busy.status = 503;
  busy.times = 1;
  sim_->AddFault(busy);
  busy.headers = {{"Retry-After", {"3"}}};
  sim_->AddFault(busy);
  EXPECT_EQ(paced->DoRetryableRequest("GET", path, std::nullopt, {}).status, 200);
  // A quarter of [0, 4 s], then 3 s asked and half of [0, 8 s].
  EXPECT_THAT(sleeper_->Pauses(), ElementsAre(std::chrono::seconds(1), std::chrono::seconds(7)));
  EXPECT_EQ(random->Bounds().size(), 2u);
}

}  // namespace
}  // namespace plovet::gateways::orvane
