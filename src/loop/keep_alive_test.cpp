#include "loop/keep_alive.h"

#include <gtest/gtest.h>

#include <thread>

#include "loop/fake_service_notifier.h"
#include "loop/fake_timers.h"

namespace plovet::loop {
namespace {

using namespace std::chrono_literals;

struct KeepAliveTest : ::testing::Test {
  int Sent() const { return notifier->Count("WATCHDOG=1"); }
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::shared_ptr<FakeServiceNotifier> notifier = std::make_shared<FakeServiceNotifier>(10s);
  KeepAlive keepAlive{timers, notifier};
};

TEST_F(KeepAliveTest, ProgressOfTheClaimingThreadIsSentAtMostOncePerSpacing) {
  EXPECT_EQ(keepAlive.Spacing(), 2s);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 0) << "nothing counts before a thread claims it";
  keepAlive.Claim();
  EXPECT_EQ(Sent(), 1);
  for (int i = 0; i < 100; ++i) {
    timers->Advance(10ms);
    keepAlive.Progress();
  }
  EXPECT_EQ(Sent(), 1) << "a second of steady progress: one keep-alive";
  timers->Advance(1s);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 2);
  timers->Advance(1999ms);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 2);
  timers->Advance(1ms);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 3);
}

TEST_F(KeepAliveTest, OnlyTheThreadThatHoldsTheClaimFeeds) {
  keepAlive.Claim();
  timers->Advance(5s);
  std::thread other([&] {
    keepAlive.Progress();
    keepAlive.Release();  // not its claim: no effect
  });
  other.join();
  EXPECT_EQ(Sent(), 1) << "another thread's progress is ignored";
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 2);

  // The claim moves to another thread, as from the registration wait to the loop.
  timers->Advance(5s);
  std::thread loop([&] {
    keepAlive.Claim();
    timers->Advance(5s);
    keepAlive.Progress();
  });
  loop.join();
  EXPECT_EQ(Sent(), 4);
  timers->Advance(5s);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 4) << "the former holder no longer counts";

  keepAlive.Claim();
  keepAlive.Release();
  timers->Advance(5s);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 5) << "the claim itself counted, nothing after the release";
}

TEST(KeepAliveWithoutWatchdogTest, SendsNothing) {
  auto timers = std::make_shared<FakeTimers>();
  auto notifier = std::make_shared<FakeServiceNotifier>(Duration::zero());
  KeepAlive unwatched(timers, notifier);
  KeepAlive unsupervised(timers, nullptr);
  for (KeepAlive* k : {&unwatched, &unsupervised}) {
    k->Claim();
    timers->Advance(1h);
    k->Progress();
  }
  EXPECT_TRUE(notifier->Notices().empty());
}

}  // namespace
}  // namespace plovet::loop
