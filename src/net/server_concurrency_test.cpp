#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "net/handler_pool.h"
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

// Tells the server that each connection comes from the next user of its list (the last one for
// every connection beyond it).
class UsersInTurn final : public PeerIdentifier {
 public:
  explicit UsersInTurn(std::vector<uid_t> users) : users_(std::move(users)) {}
  PeerIdentity Identify(int) const override {
    std::lock_guard lock(mu_);
    const uid_t uid = users_[std::min(next_, users_.size() - 1)];
    ++next_;
    return PeerIdentity::Local(uid);
  }

 private:
  mutable std::mutex mu_;
  mutable size_t next_ = 0;
  std::vector<uid_t> users_;
};

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Jobs queued ahead (root's requests) wait only behind those queued ahead before them.
TEST(HandlerPoolConcurrencyTest, JobsQueuedAheadRunBeforeTheOthersInTheirOrder) {
  Gate gate;
  HandlerPool pool(1, 10s);
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  ASSERT_TRUE(pool.Submit([&] { gate.Enter(); }));
  ASSERT_TRUE(gate.AwaitWaiting(1));  // the one thread is busy: what follows waits
  ASSERT_TRUE(pool.Submit(record("a")));
  ASSERT_TRUE(pool.Submit(record("root 1"), true));
  ASSERT_TRUE(pool.Submit(record("b")));
  ASSERT_TRUE(pool.Submit(record("root 2"), true));
  gate.Open();
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 4;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"root 1", "root 2", "a", "b"}));
}

// A user other than root holds at most its share of the slots (2 of 8 here). At its share its new
// connection takes the place of its own that is sending a body; when its own are all in handlers it
// is refused, while root and other users still get in.
TEST(HttpServerConcurrencyTest, OneUserHoldsAtMostItsShareOfTheConnections) {
  constexpr uid_t kNobody = 65534;
  Gate gate;
  ServerOptions options;
  options.max_connections = 8;
  options.share_divisor = 4;
  options.peer_identifier = std::make_shared<UsersInTurn>(
      std::vector<uid_t>{kNobody, kNobody, kNobody, kNobody, kNobody, kNobody, 0, 1000});
  Server server([&gate](const Request& r) { return Handle(gate, r); }, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  auto connect = [&](size_t open_after) {
    RawConnection conn = RawConnection::Tcp(server.port());
    EXPECT_TRUE(Eventually([&] { return server.open_connections() == open_after; })) << open_after;
    return conn;
  };
  // Two of nobody's that send a head and a byte of their body, then nothing.
  std::vector<RawConnection> stalled;
  for (size_t i = 1; i <= 2; ++i) {
    stalled.push_back(connect(i));
    stalled.back().Send("PUT /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
  }
  // A third of nobody's takes the place of its first; it then blocks in a handler, and so does a fourth.
  RawConnection third = RawConnection::Tcp(server.port());
  EXPECT_TRUE(stalled[0].WaitClosed());
  third.Send(Get("/block"));
  ASSERT_TRUE(gate.AwaitWaiting(1));
  RawConnection fourth = RawConnection::Tcp(server.port());
  EXPECT_TRUE(stalled[1].WaitClosed());
  fourth.Send(Get("/block"));
  ASSERT_TRUE(gate.AwaitWaiting(2));
  // Both of nobody's slots are in handlers: its fifth and sixth are refused.
  for (int i = 0; i < 2; ++i) {
    RawConnection refused = RawConnection::Tcp(server.port());
    EXPECT_TRUE(refused.WaitClosed());
  }
  // Root and another user are served meanwhile.
  for (const char* who : {"root", "uid 1000"}) {
    RawConnection other = RawConnection::Tcp(server.port());
    other.Send(Get("/fast"));
    EXPECT_NE(other.ReadResponse().find("done /fast"), std::string::npos) << who;
  }
  gate.Open();
  EXPECT_NE(third.ReadResponse().find("done /block"), std::string::npos);
  EXPECT_NE(fourth.ReadResponse().find("done /block"), std::string::npos);
}

// A request that waits for a handler thread past its limit is answered 503 and its handler never
// runs; one that got a thread is answered as usual.
TEST(HttpServerConcurrencyTest, ARequestWaitingForAHandlerTooLongIsAnswered503) {
  Gate gate;
  std::atomic<int> ran{0};
  ServerOptions options;
  options.max_handlers = 1;
  options.handler_wait_timeout = 100ms;
  Server server(
      [&](const Request& r) {
        ++ran;
        return Handle(gate, r);
      },
      options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection blocked = RawConnection::Tcp(server.port());
  blocked.Send(Get("/block"));
  ASSERT_TRUE(gate.AwaitWaiting(1));
  RawConnection waiting = RawConnection::Tcp(server.port());
  waiting.Send(Get("/fast"));
  EXPECT_TRUE(waiting.ReadResponse().starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(waiting.WaitClosed());
  gate.Open();
  EXPECT_NE(blocked.ReadResponse().find("done /block"), std::string::npos);
  RawConnection later = RawConnection::Tcp(server.port());
  later.Send(Get("/fast"));
  EXPECT_NE(later.ReadResponse().find("done /fast"), std::string::npos);
  EXPECT_EQ(ran.load(), 2) << "the request given up never reached the handler";
}

}  // namespace
}  // namespace plovet::net
