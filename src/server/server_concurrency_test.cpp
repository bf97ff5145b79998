// Requests from several threads while the registration arrives and the server shuts down.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loop/fake_timers.h"
#include "orvane/local_client.h"
#include "server/fake_parts.h"
#include "server/server.h"
#include "testing/raw_socket.h"

namespace plovet::server {
namespace {

using namespace testing_parts;

TEST(ServerConcurrencyTest, GuardLiftsOnceForEveryClientAndShutdownEndsEverything) {
  auto timers = std::make_shared<loop::FakeTimers>();
  auto agent = std::make_shared<FakeAgentCore>();
  agent->script = {RegistrationState{}, RegistrationState{true, true}};
  auto loops = std::make_shared<FakeLoops>();
  ServerParts parts;
  parts.orvaneClient = agent;
  parts.manager = std::make_shared<NoManager>();
  parts.syncLoop = loops;
  parts.gardix = loops;
  parts.revoker = std::make_shared<FakeRevoker>();
  parts.timers = timers;
  // The clients are the agent core (root), whichever user runs the test.
  parts.peerIdentifier = std::make_shared<FixedPeerIdentifier>(net::PeerIdentity::Local(0));
  auto created = Server::Create(ServerSettings{"plovet", "127.0.0.1", 0, "/api/plovet/v1"}, parts);
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<Server> server = std::move(*created);
  auto run = std::async(std::launch::async, [&] { return server->Run(); });
  ASSERT_TRUE(timers->WaitForPending(1));
  timers->Advance(std::chrono::seconds(2));
  ASSERT_TRUE(agent->publishes.WaitFor(1));
  const std::string root = "http://127.0.0.1:" + std::to_string(server->Port());

  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = "", .timeout = std::chrono::seconds(10)});
      bool lifted = false;
      while (!done.load()) {
        std::string path = i % 2 == 0 ? "/run" : "/api/plovet/v1/applications/sync";
        auto r = client.Do(ipc::HttpRequest{"PUT", root + path, {}, "{}"});
        if (!r) continue;  // the shutdown may close the connection
        ++answered;
        if (r->status == 204) lifted = true;
        if (r->status == 503 && lifted) return "503 after the guard lifted";
        if (r->status != 503 && r->status != 204) return "unexpected status " + std::to_string(r->status);
      }
      return std::string();
    }));
  }
  for (int poll = 1; poll <= 2; ++poll) {
    ASSERT_TRUE(timers->WaitForPending(1));
    timers->Advance(std::chrono::seconds(10));
    ASSERT_TRUE(agent->polls.WaitFor(poll));
  }
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));
  int before = answered.load();
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answered.load() < before + 8 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_GE(answered.load(), before + 8) << "requests were not answered after the registration";
  EXPECT_FALSE(server->Shutdown(std::chrono::seconds(5)));
  done = true;
  for (auto& c : clients) EXPECT_EQ(c.get(), "");
  EXPECT_FALSE(run.get());
}

// Feature notices wait for a loop that is busy (a pull or a push); however many arrive, the
// health route and the schedule callback are still answered on fresh connections.
TEST(ServerConcurrencyTest, NoticesWaitingForABusyLoopLeaveOtherRoutesServed) {
  auto timers = std::make_shared<loop::FakeTimers>();
  auto agent = std::make_shared<FakeAgentCore>();
  agent->script = {RegistrationState{true, true}};
  auto loops = std::make_shared<FakeLoops>();
  auto manager = std::make_shared<BusyLoopManager>();
  ServerParts parts;
  parts.orvaneClient = agent;
  parts.manager = manager;
  parts.syncLoop = loops;
  parts.gardix = loops;
  parts.revoker = std::make_shared<FakeRevoker>();
  parts.timers = timers;
  parts.parseFeaturesReply = [](const std::string&, const std::shared_ptr<const log::Logger>&) {
    return Result<FeaturesReply>(FeaturesReply{});
  };
  // The notices come from the agent core (root), whichever user runs the test.
  parts.peerIdentifier = std::make_shared<FixedPeerIdentifier>(net::PeerIdentity::Local(0));
  auto created = Server::Create(ServerSettings{"plovet", "127.0.0.1", 0, "/api/plovet/v1"}, parts);
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<Server> server = std::move(*created);
  auto run = std::async(std::launch::async, [&] { return server->Run(); });
  // A failed assertion returns early: the server stops first, so that the wait for Run ends.
  struct StopOnReturn {
    Server& server;
    ~StopOnReturn() { server.Shutdown(std::chrono::seconds(1)); }
  } stopOnReturn{*server};
  ASSERT_TRUE(timers->WaitForPending(1));
  timers->Advance(std::chrono::seconds(2));
  ASSERT_TRUE(agent->publishes.WaitFor(1));
  ASSERT_TRUE(timers->WaitForPending(1));
  timers->Advance(std::chrono::seconds(10));
  ASSERT_TRUE(loops->syncStarted.WaitFor(1));

  // More notices than the server has request threads (64).
  std::vector<plovet::testing::RawConnection> notices;
  for (int i = 0; i < 80; ++i) {
    for (const char* path : {"/invalidate_features", "/available_features"}) {
      notices.push_back(plovet::testing::RawConnection::Tcp(server->Port()));
      std::string body = R"({"features":[]})";
      notices.back().Send(std::string("POST /api/plovet/v1") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    }
  }
  ASSERT_TRUE(manager->invalidations.WaitFor(1));
  ASSERT_TRUE(manager->updates.WaitFor(4));

  for (const char* request : {"GET /api/plovet/v1/healthz HTTP/1.1\r\nHost: x\r\n\r\n",
                              "PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{\"id\":\"x\"}"}) {
    auto fresh = plovet::testing::RawConnection::Tcp(server->Port());
    fresh.Send(request);
    std::string answer = fresh.ReadResponse();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << request << "\n" << answer;
  }
  EXPECT_EQ(manager->invalidations.Count(), 1);
  EXPECT_EQ(manager->updates.Count(), 4);

  manager->Open();
  int delivered = 0, busy = 0;
  for (auto& n : notices) {
    std::string answer = n.ReadResponse();
    if (answer.starts_with("HTTP/1.1 204 ")) ++delivered;
    if (answer.starts_with("HTTP/1.1 503 ")) ++busy;
  }
  // Every invalidation is answered as delivered, four feature lists were taken, the rest are busy.
  EXPECT_EQ(delivered, 84);
  EXPECT_EQ(busy, 76);
  EXPECT_FALSE(server->Shutdown(std::chrono::seconds(5)));
  EXPECT_FALSE(run.get());
}

}  // namespace
}  // namespace plovet::server
