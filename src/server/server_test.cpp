#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>

#include "loop/fake_service_notifier.h"
#include "loop/fake_timers.h"
#include "orvane/local_client.h"
#include "server/fake_parts.h"
#include "testing/fakes.h"
#include "testing/raw_socket.h"

namespace plovet::server {
namespace {

using namespace testing_parts;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Must equal the poll period in Server, or one advance would not give exactly one poll.
constexpr Duration kPoll = std::chrono::seconds(10);

class ServerTest : public ::testing::Test {
 protected:
  void Build(const std::string& address = "127.0.0.1") {
    ServerParts parts;
    parts.orvaneClient = agent;
    parts.manager = std::make_shared<NoManager>();
    parts.syncLoop = loops;
    parts.gardix = loops;
    parts.revoker = revoker;
    parts.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet");
    parts.timers = timers;
    parts.notifier = notifier;
    parts.peerIdentifier = peers;
    parts.textfile = textfile;
    auto created = Server::Create(ServerSettings{"plovet", address, 0, "/api/plovet/v1"}, parts);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    server = std::move(*created);
    run = std::async(std::launch::async, [this] { return server->Run(); });
  }

  // Passes the pause before publishing.
  void Publish() {
    ASSERT_TRUE(timers->WaitForPending(1));
    timers->Advance(std::chrono::seconds(2));
    ASSERT_TRUE(agent->publishes.WaitFor(1));
  }

  // Lets `n` more registration polls happen, one tick at a time.
  void Polls(int n) {
    for (int i = 0; i < n; ++i) {
      // Read before time moves, so the wait below is for this tick's poll. It may return before
      // Run has acted on the answer, so tests take a further poll or wait on another counter to
      // see the effect.
      int before = agent->polls.Count();
      ASSERT_TRUE(timers->WaitForPending(1));
      timers->Advance(kPoll);
      ASSERT_TRUE(agent->polls.WaitFor(before + 1));
    }
  }

  Result<ipc::HttpResponse> Send(const std::string& method, const std::string& path, const std::string& body) {
    ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = "", .timeout = std::chrono::seconds(10)});
    return client.Do(ipc::HttpRequest{method, "http://127.0.0.1:" + std::to_string(server->Port()) + path, {}, body});
  }
  int Get(const std::string& method, const std::string& path) {
    auto r = Send(method, path, "{}");
    return r ? r->status : -1;
  }

  void TearDown() override {
    // run is no longer valid once a test has taken its result with get(). Otherwise Run has to be
    // stopped and awaited while the fakes it uses still exist.
    if (server != nullptr && run.valid()) {
      server->Shutdown(std::chrono::seconds(1));
      run.wait();
    }
  }

  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<FakeAgentCore> agent = std::make_shared<FakeAgentCore>();
  std::shared_ptr<FakeRevoker> revoker = std::make_shared<FakeRevoker>();
  std::shared_ptr<FakeLoops> loops = std::make_shared<FakeLoops>();
  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<loop::FakeServiceNotifier> notifier;
  // Who sends the requests; the kernel's answer when null.
  std::shared_ptr<const net::PeerIdentifier> peers;
  // The metrics file; none when null.
  std::shared_ptr<metrics::MetricsTextfile> textfile;
  std::unique_ptr<Server> server;
  std::future<Error> run;
};

TEST_F(ServerTest, PublishesTheChosenPortAndGuardsRoutesUntilRegistered) {
  agent->script = {RegistrationState{}, RegistrationState{}, RegistrationState{true, false}};
  Build();
  Publish();
  ASSERT_NE(server->Port(), 0);
  EXPECT_THAT(agent->published, ElementsAre("plovet 127.0.0.1:" + std::to_string(server->Port())));

  // healthz is outside the guard, while /run answers 503 until the third poll.
  EXPECT_EQ(Get("GET", "/api/plovet/v1/healthz"), 200);
  EXPECT_EQ(Get("PUT", "/run"), 503);
  Polls(2);
  EXPECT_FALSE(server->RegistrationCompleted());
  EXPECT_EQ(loops->syncStarted.Count(), 0);

  Polls(1);
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  EXPECT_TRUE(server->RegistrationCompleted());
  EXPECT_EQ(Get("PUT", "/run"), 204);
  // A body past the bound is not read: 400 with the error body.
  auto huge = Send("PUT", "/api/plovet/v1/sched", "{\"id\":\"" + std::string(2u << 20, 'x') + "\"}");
  // The body holds 2 MiB of x against the default MaxBodyBytes of 1 MiB.
  ASSERT_TRUE(huge.has_value()) << huge.error().message();
  EXPECT_EQ(huge->status, 400);
  EXPECT_THAT(huge->body, HasSubstr("request body too large"));
  EXPECT_EQ(GetHeader(huge->headers, "Content-Type"), "application/json");
  // Not a cloud registration: no scoring.
  EXPECT_FALSE(loops->GardixEnabled());
  EXPECT_EQ(loops->scoringStarted.Count(), 0);
  EXPECT_THAT(sink->Text(), HasSubstr("orvane is registered on cloud"));

  server->Shutdown(std::chrono::seconds(1));
  EXPECT_FALSE(run.get()) << "a clean shutdown ends Run without error";
}

// Another user's request to a guarded route is answered 403 as soon as its head has come, before
// its body (never sent here), and its connection closed; the open routes drop a body unread.
TEST_F(ServerTest, AnotherUsersGuardedRequestIsRefusedAtItsHead) {
  agent->script = {RegistrationState{true, false}};
  peers = std::make_shared<FixedPeerIdentifier>(net::PeerIdentity::Local(65534));
  Build();
  Publish();
  Polls(1);
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  auto refused = plovet::testing::RawConnection::Tcp(server->Port());
  refused.Send("PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nContent-Length: 1048575\r\n\r\n");
  std::string answer = refused.ReadResponse();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
  EXPECT_THAT(answer, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(answer, HasSubstr("{\"error\":\"forbidden: user 65534 may not use the local API\"}"));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_THAT(sink->Text(), HasSubstr("Local API request refused"));

  auto open = plovet::testing::RawConnection::Tcp(server->Port());
  open.Send("GET /api/plovet/v1/healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(open.ReadResponse().starts_with("HTTP/1.1 200 "));
}

// Listening on every IPv6 address takes IPv4 peers too (as v4-mapped addresses): they are still
// identified as the local user they are.
TEST_F(ServerTest, ADualStackListenerIdentifiesLocalIPv4Peers) {
  agent->script = {RegistrationState{true, false}};
  Build("::");
  Publish();
  Polls(1);
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  auto conn = plovet::testing::RawConnection::Tcp(server->Port());  // to 127.0.0.1
  conn.Send("PUT /run HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  std::string answer = conn.ReadResponse();
  if (::getuid() == 0) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 ")) << answer;
  } else {
    EXPECT_THAT(answer, HasSubstr("forbidden: user " + std::to_string(::getuid()) + " may not use the local API"));
  }
}

TEST_F(ServerTest, AnEmptyAddressListensOnLoopbackAndPublishesIt) {
  Build("");
  Publish();
  EXPECT_THAT(agent->published, ElementsAre("plovet 127.0.0.1:" + std::to_string(server->Port())));
  EXPECT_EQ(Get("GET", "/api/plovet/v1/healthz"), 200);
  EXPECT_THAT(sink->Text(), ::testing::Not(HasSubstr("not a loopback address")));
}

TEST_F(ServerTest, EveryInterfaceIsHonouredWithAWarning) {
  Build("0.0.0.0");
  Publish();
  EXPECT_THAT(agent->published, ElementsAre("plovet 0.0.0.0:" + std::to_string(server->Port())));
  EXPECT_EQ(Get("GET", "/api/plovet/v1/healthz"), 200);
  EXPECT_THAT(sink->Text(), HasSubstr(R"("level":"warn")"));
  EXPECT_THAT(sink->Text(), HasSubstr("The local API listens on 0.0.0.0, which is not a loopback address"));
}

TEST_F(ServerTest, RevokesLeftoversEveryTenUnregisteredPolls) {
  std::deque<Result<RegistrationState>> script(25, RegistrationState{});
  script.push_back(RegistrationState{true, true});
  agent->script = script;
  // With the cloud registration that ends the script, this lets the scoring loop start.
  loops->scoringPlatform = true;
  Build();
  Publish();
  Polls(10);
  EXPECT_EQ(revoker->checks.Count(), 0);
  Polls(2);  // the 11th poll revokes; the 12th shows it finished
  EXPECT_EQ(revoker->marks.Count(), 1);
  EXPECT_EQ(revoker->deploys.Count(), 1);
  Polls(10);  // up to the 22nd
  // The 11th poll left the count at 1, so it reached 10 at the 20th and the 21st revoked again.
  EXPECT_EQ(revoker->marks.Count(), 2);
  Polls(3);
  EXPECT_EQ(loops->syncStarted.Count(), 0);
  Polls(1);  // the 26th finds the registration
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  ASSERT_TRUE(loops->scoringStarted.WaitFor(1));
  // A third check would have come at the 31st poll; the registration at the 26th forestalls it.
  EXPECT_EQ(revoker->checks.Count(), 2);
}

TEST_F(ServerTest, FailedReadsNeverRevokeAndAnEmptyDatabaseRevokesNothing) {
  agent->script = {Fail(Error("orvane down"))};
  revoker->empty = true;
  Build();
  Publish();
  Polls(12);
  // Failed reads do not count as unregistered polls, so twelve of them leave the count at 0.
  EXPECT_EQ(revoker->checks.Count(), 0);
  EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"waitForOrvane: failed to get orvane registration","error":"orvane down")"));

  {
    // Run's thread is already polling, so the script may change only under the agent's lock.
    std::lock_guard lock(agent->mu);
    agent->script = {RegistrationState{}};
  }
  Polls(12);
  // The 11th of these polls makes the check; with nothing stored it stops before marking.
  EXPECT_EQ(revoker->checks.Count(), 1);
  EXPECT_EQ(revoker->marks.Count(), 0);
}

// The run's end takes the metrics file with it, here a page that the start-up revocation's step
// wrote before the revocation failed.
TEST_F(ServerTest, FailedRevocationEndsRun) {
  revoker->markError = Error("db locked");
  plovet::testing::TempDir dir;
  textfile = std::make_shared<metrics::MetricsTextfile>(dir.File("plovet.prom"));
  ASSERT_FALSE(textfile->Publish("plovet_registered 0\n"));
  Build();
  Publish();
  ASSERT_EQ(Get("GET", "/api/plovet/v1/healthz"), 200);
  Polls(11);
  EXPECT_EQ(run.get().message(),
            "waitForOrvane failed: revoking applications: marking all applications for revoke: db locked");
  EXPECT_EQ(loops->syncStarted.Count(), 0);
  EXPECT_EQ(Get("GET", "/api/plovet/v1/healthz"), -1) << "the local API no longer serves";
  EXPECT_FALSE(std::filesystem::exists(dir.File("plovet.prom")));
}

TEST_F(ServerTest, FailedPublishEndsRunBeforeServing) {
  agent->publishError = Error("api error, code: 500");
  Build();
  Publish();
  EXPECT_EQ(run.get().message(), "api error, code: 500");
  EXPECT_EQ(agent->polls.Count(), 0);
}

TEST_F(ServerTest, ShutdownDuringTheWaitEndsRun) {
  Build();
  Publish();
  // One poll shows that Run is in the registration wait; a shutdown during the earlier pause would
  // give a bare "context canceled".
  Polls(1);
  server->Shutdown(std::chrono::seconds(1));
  EXPECT_EQ(run.get().message(), "waitForOrvane failed: context canceled");
}

TEST_F(ServerTest, IsReadyOncePublishedAndFeedsTheWatchdogUntilTheLoopsStart) {
  notifier = std::make_shared<loop::FakeServiceNotifier>(std::chrono::seconds(15));
  std::deque<Result<RegistrationState>> script(6, RegistrationState{});
  script.push_back(RegistrationState{true, false});
  agent->script = script;
  Build();
  ASSERT_TRUE(timers->WaitForPending(1));
  EXPECT_TRUE(notifier->Notices().empty()) << "nothing before the address is published";
  Publish();
  ASSERT_TRUE(notifier->WaitFor("READY=1", 1));
  // A minute unregistered: one keep-alive as the wait begins, then one every 15 s. Each tick is
  // taken before time moves on (a tick left pending when the next falls due is dropped).
  ASSERT_TRUE(notifier->WaitFor("WATCHDOG=1", 1)) << "the wait has begun, its tickers armed";
  for (int poll = 1; poll <= 6; ++poll) {
    ASSERT_TRUE(timers->WaitForPending(1));
    timers->Advance(kPoll);
    ASSERT_TRUE(agent->polls.WaitFor(poll));
    // One keep-alive at the start plus one for each full 15 s: at 10 s 1 + 0 = 1, at 20 s 1 + 1 =
    // 2, at 60 s 1 + 4 = 5.
    const int due = 1 + static_cast<int>(poll * kPoll / std::chrono::seconds(15));
    ASSERT_TRUE(notifier->WaitFor("WATCHDOG=1", due)) << ::testing::PrintToString(notifier->Notices());
  }
  EXPECT_EQ(notifier->Notices().front(), "READY=1");
  Polls(1);
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  // The manager's loop feeds from now on; the wait no longer does.
  const int fed = notifier->Count("WATCHDOG=1");
  // The seventh poll came at 70 s, before the feed due at 75 s, so the count is still 5.
  EXPECT_EQ(fed, 5);
  timers->Advance(std::chrono::minutes(1));
  EXPECT_EQ(notifier->Count("WATCHDOG=1"), fed);
  EXPECT_EQ(notifier->Count("READY=1"), 1);
}

}  // namespace
}  // namespace plovet::server
