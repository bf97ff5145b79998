/*
 * Checks, on time that moves only when a test advances it, whose progress becomes a watchdog
 * notice and how far apart the notices are. The fixture joins a KeepAlive to fake timers and a
 * recording notifier with a 10 s period, which makes the spacing 2 s. Tests advance the clock,
 * report progress from the claimant or from helper threads, and count what was sent. Helpers are
 * joined right after they start, so the steps run in a fixed order.
 */
#include "loop/keep_alive.h"

#include <gtest/gtest.h>

#include <atomic>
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
  // Declared last because it is built from the two members above.
  KeepAlive keepAlive{timers, notifier};
};

TEST_F(KeepAliveTest, ProgressOfTheClaimingThreadIsSentAtMostOncePerSpacing) {
  EXPECT_EQ(keepAlive.Spacing(), 2s);
  keepAlive.Progress();
  EXPECT_EQ(Sent(), 0) << "nothing counts before a thread claims it";
  keepAlive.Claim();
  EXPECT_EQ(Sent(), 1);
  // The first round, 10 ms after the claim, defers a notice to the 2 s mark; the other 99 find it
  // waiting and return.
  for (int i = 0; i < 100; ++i) {
    timers->Advance(10ms);
    keepAlive.Progress();
  }
  EXPECT_EQ(Sent(), 1) << "a second of steady progress: one keep-alive";
  // Reaches the 2 s mark, so Advance itself sends the deferred notice. The progress that follows
  // comes 0 s after it and defers the third to the 4 s mark, which the steps of 1999 ms and 1 ms
  // approach and then hit.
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
  // The last notice is 5 s old, more than the spacing, so this one goes out directly without a
  // timer.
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

// While the claimant waits for the holder of a lock (fired schedules, one after another), the
// thread that holds it at the time stands in for the claimant, and no other thread does.
TEST_F(KeepAliveTest, WhileTheClaimantWaitsWhoeverHoldsWhatItWaitsForStandsIn) {
  std::atomic<std::thread::id> holder{};
  auto workOnAnotherThread = [&](bool holding) {
    std::thread([&] {
      if (holding) holder = std::this_thread::get_id();
      timers->Advance(5s);
      keepAlive.Progress();
      // Cleared before the thread ends, because a later thread may be given the same id and would
      // then pass for the holder.
      holder = std::thread::id();
    }).join();
  };
  keepAlive.Claim();
  workOnAnotherThread(true);
  EXPECT_EQ(Sent(), 1) << "not while the claimant does not wait";
  {
    KeepAlive::StandIn waiting(keepAlive, holder);
    std::thread([&] {
      holder = std::this_thread::get_id();
      timers->Advance(5s);
      keepAlive.Progress();
      holder = std::thread::id();
      EXPECT_EQ(Sent(), 2);
      workOnAnotherThread(true);  // the next holder, a thread of its own while this one lives
      EXPECT_EQ(Sent(), 3) << "the next holder";
    }).join();
    // Here the holder stays empty, so the progress is ignored although 5 s have passed since the
    // last notice.
    workOnAnotherThread(false);
    EXPECT_EQ(Sent(), 3) << "a thread that holds nothing";
  }
  workOnAnotherThread(true);
  EXPECT_EQ(Sent(), 3) << "the wait is over";
  std::thread([&] {
    // Made by a thread without the claim, it never registers the holder, so naming this thread
    // there changes nothing.
    KeepAlive::StandIn notTheClaimant(keepAlive, holder);
    holder = std::this_thread::get_id();
    timers->Advance(5s);
    keepAlive.Progress();
    holder = std::thread::id();
  }).join();
  EXPECT_EQ(Sent(), 3) << "only the claimant's wait lends it";
}

TEST(KeepAliveWithoutWatchdogTest, SendsNothing) {
  auto timers = std::make_shared<FakeTimers>();
  auto notifier = std::make_shared<FakeServiceNotifier>(Duration::zero());
  KeepAlive unwatched(timers, notifier);
  // A null notifier yields a zero period, and Progress() returns on that before it would use the
  // notifier.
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
