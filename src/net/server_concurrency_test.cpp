/*
 * Runs a server on a loopback port chosen by the system and checks what it does while handlers are
 * stuck: other connections, the handler bound, the connection cap and shutdown. A request for
 * /block parks its handler in a Gate. A test waits with AwaitWaiting until the expected number has
 * arrived, looks at the server, then opens the gate and collects the answers. The Gate is declared
 * before the Server in each test, so the server, whose destructor waits for the handlers, is
 * destroyed first and no handler outlives the gate it uses.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/server.h"
#include "testing/raw_socket.h"

namespace plovet::net {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// A gate that handlers wait on until the test opens it (bounded, so a failing test cannot hang).
class Gate {
 public:
  // The gate stays open for good: a handler that enters later finds `open_` set and passes without
  // waiting.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Enter() {
    std::unique_lock lock(mu_);
    // Counts arrivals and is not lowered on leaving, so the number still holds after the gate has
    // opened.
    ++waiting_;
    // Handlers and the test wait on the same condition variable; waking just one could pick a
    // handler and leave AwaitWaiting asleep.
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [this] { return open_; });
  }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // True once at least `n` handlers have arrived, false after 5 s. That is shorter than the 10 s a
  // handler stays, so a handler that arrived during the call is still held when it returns.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

Response Handle(Gate& gate, const Request& r) {
  if (r.path == "/block") gate.Enter();
  return Response::Text(200, "done " + r.path);
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(HttpServerConcurrencyTest, BlockedHandlersDoNotHoldUpOtherConnections) {
  Gate gate;
  Server server([&gate](const Request& r) { return Handle(gate, r); });
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  std::vector<RawConnection> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(RawConnection::Tcp(server.port()));
    blocked.back().Send(Get("/block"));
  }
  ASSERT_TRUE(gate.AwaitWaiting(3));
  RawConnection fast = RawConnection::Tcp(server.port());
  fast.Send(Get("/fast"));
  EXPECT_NE(fast.ReadResponse().find("done /fast"), std::string::npos);
  gate.Open();
  for (auto& conn : blocked) EXPECT_NE(conn.ReadResponse().find("done /block"), std::string::npos);
}

TEST(HttpServerConcurrencyTest, HandlersBeyondTheBoundWaitForAThread) {
  Gate gate;
  ServerOptions options;
  options.max_handlers = 2;
  Server server([&gate](const Request& r) { return Handle(gate, r); }, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  std::vector<RawConnection> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(RawConnection::Tcp(server.port()));
    blocked.back().Send(Get("/block"));
  }
  ASSERT_TRUE(gate.AwaitWaiting(2));
  // Gives the third request time to reach a handler if the bound of 2 did not hold.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.waiting(), 2) << "the third request waits for a thread";
  EXPECT_EQ(server.handler_threads(), 2u);
  gate.Open();
  for (auto& conn : blocked) EXPECT_NE(conn.ReadResponse().find("done /block"), std::string::npos);
  // The third handler ran after all, once a thread came free, and passed the open gate.
  EXPECT_EQ(gate.waiting(), 3);
}

TEST(HttpServerConcurrencyTest, AtTheCapWithNoConnectionIdleANewOneIsClosed) {
  Gate gate;
  ServerOptions options;
  options.max_connections = 2;
  Server server([&gate](const Request& r) { return Handle(gate, r); }, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  std::vector<RawConnection> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(RawConnection::Tcp(server.port()));
    busy.back().Send(Get("/block"));
  }
  // Both connections now have a request in a handler, so neither is idle and neither can be closed
  // to make room.
  ASSERT_TRUE(gate.AwaitWaiting(2));
  RawConnection refused = RawConnection::Tcp(server.port());
  refused.Send(Get("/fast"));
  EXPECT_TRUE(refused.WaitClosed());
  gate.Open();
  for (auto& conn : busy) EXPECT_NE(conn.ReadResponse().find("done /block"), std::string::npos);
  busy.clear();
  // Waits up to about 500 ms for the server to notice the closed clients; until then the next
  // connection could still meet the cap of 2.
  for (int i = 0; i < 250 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(2ms);
  RawConnection later = RawConnection::Tcp(server.port());
  later.Send(Get("/fast"));
  EXPECT_NE(later.ReadResponse().find("done /fast"), std::string::npos);
}

TEST(HttpServerConcurrencyTest, ShutdownClosesIdleConnectionsAndLetsRequestsFinish) {
  Gate gate;
  Server server([&gate](const Request& r) { return Handle(gate, r); });
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  int port = server.port();

  RawConnection idle = RawConnection::Tcp(port);
  idle.Send(Get("/first"));
  ASSERT_NE(idle.ReadResponse().find("done /first"), std::string::npos);
  RawConnection busy = RawConnection::Tcp(port);
  busy.Send(Get("/block"));
  ASSERT_TRUE(gate.AwaitWaiting(1));

  Error shutdown_result;
  // Shutdown blocks until the request in flight ends, and that needs the gate opened below, so it
  // runs on its own thread. Its result is read only after the join.
  std::thread shutdown([&] { shutdown_result = server.Shutdown(5s); });
  EXPECT_FALSE(server.Wait()) << "serving ends without error on shutdown";
  EXPECT_TRUE(idle.WaitClosed()) << "an idle keep-alive connection is closed";
  EXPECT_FALSE(RawConnection::Tcp(port).connected()) << "no new connections";
  gate.Open();
  std::string answer = busy.ReadResponse();
  EXPECT_NE(answer.find("done /block"), std::string::npos) << "the request in flight gets its answer";
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  shutdown.join();
  EXPECT_FALSE(shutdown_result);
}

TEST(HttpServerConcurrencyTest, ShutdownGivesUpAtTheDeadline) {
  Gate gate;
  Server server([&gate](const Request& r) { return Handle(gate, r); });
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection stuck = RawConnection::Tcp(server.port());
  stuck.Send(Get("/block"));
  ASSERT_TRUE(gate.AwaitWaiting(1));
  // 50 ms is far below the 10 s the gate holds a handler, so the request is still running at the
  // deadline.
  Error err = server.Shutdown(50ms);
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find("deadline exceeded"), std::string::npos) << err.message();
  EXPECT_TRUE(stuck.WaitClosed()) << "what is left is closed";
  gate.Open();  // the handler returns; the server's destructor waits for it
}

}  // namespace
}  // namespace plovet::net
