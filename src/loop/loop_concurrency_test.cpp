/*
 * Runs the loop's blocking primitives against real threads. The tests first wait until the other
 * side is visibly blocked or pending, by polling state or waiting for a fake timer, and only then
 * stop, take or advance. The sleep tests move fake time by hand, while those on RealTimers wait a
 * few real milliseconds. Results from other threads are checked after a join or a future's get.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "loop/fake_timers.h"
#include "loop/queue.h"
#include "loop/real_timers.h"
#include "loop/select.h"
#include "loop/sleep.h"
#include "loop/ticker.h"
#include "loop/timer_set.h"
#include "loop/timers_sleeper.h"

namespace plovet::loop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SelectConcurrencyTest, WaitWakesForAPutFromAnotherThread) {
  Queue<int> a(1), b(1);
  StopSignal stop;
  std::vector<int> got;
  bool stopped = false;
  Select sel;
  sel.On(a, [&](int v) { got.push_back(v); }).On(b, [&](int v) { got.push_back(v); }).On(stop, [&] {
    stopped = true;
  });
  std::thread producer([&] {
    // With one slot per queue, Put blocks until the main thread's Wait makes room.
    for (int i = 0; i < 200; ++i) (i % 2 == 0 ? a : b).Put(i);
    // By now every Put has returned, so at most one value is left in each queue.
    stop.Stop();
  });
  // A stop signal stays ready, so the values still waiting are taken after it as well.
  while (!stopped || got.size() < 200) sel.Wait();
  producer.join();
  EXPECT_FALSE(a.Ready());
  EXPECT_FALSE(b.Ready());
  EXPECT_EQ(got.size(), 200u);
}

TEST(QueueConcurrencyTest, RendezvousPutWaitsUntilTheValueIsTaken) {
  Queue<int> q(0);
  std::atomic<bool> returned{false};
  std::thread putter([&] {
    EXPECT_TRUE(q.Put(42));
    returned = true;
  });
  Select sel;
  int got = 0;
  sel.On(q, [&](int v) { got = v; });
  // Holds whether or not the putter has started, since nothing takes before Wait.
  EXPECT_FALSE(returned.load());
  sel.Wait();
  // Wait can return before Put does, so join before reading the flag again.
  putter.join();
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(returned.load());
}

TEST(QueueConcurrencyTest, StopCancelsABlockedPutAndWithdrawsItsValue) {
  Queue<int> rendezvous(0);
  Queue<int> full(1);
  ASSERT_TRUE(full.TryPut(1));
  StopSignal stop, other;
  auto r = std::async(std::launch::async, [&] { return rendezvous.Put(7, &stop); });
  // The slot holds 1, so 2 waits as a putter; the null entry is skipped and `other` never stops.
  auto f = std::async(std::launch::async, [&] { return full.Put(2, {nullptr, &other, &stop}); });
  while (!rendezvous.Ready() || full.Size() < 2) std::this_thread::yield();
  // Both puts are queued by now, as Ready and Size count waiting putters, so the stop exercises
  // the withdrawal rather than the check before queueing.
  stop.Stop();
  EXPECT_FALSE(r.get());
  EXPECT_FALSE(f.get());
  EXPECT_EQ(rendezvous.TryTake(), std::nullopt);
  EXPECT_EQ(full.TryTake(), 1);
  EXPECT_EQ(full.TryTake(), std::nullopt);
}

TEST(QueueConcurrencyTest, BlockedPutEntersWhenTheSlotIsFreed) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TryPut(1));
  auto put = std::async(std::launch::async, [&] { return q.Put(2); });
  while (q.Size() < 2) std::this_thread::yield();
  // Taking 1 moves the waiting 2 into the buffer under the same lock, so the put succeeds before
  // anyone takes 2.
  EXPECT_EQ(q.TryTake(), 1);
  EXPECT_TRUE(put.get());
  EXPECT_EQ(q.TryTake(), 2);
}

TEST(SleepConcurrencyTest, SleepEndsWhenFakeTimeReachesItsEndOrOnStop) {
  FakeTimers timers;
  StopSignal stop;
  auto full = std::async(std::launch::async, [&] { return SleepFor(timers, seconds(30), &stop); });
  ASSERT_TRUE(timers.WaitForPending(1));
  timers.Advance(seconds(29));
  // A zero wait only polls: 29 of the 30 seconds have passed.
  EXPECT_EQ(full.wait_for(milliseconds(0)), std::future_status::timeout);
  timers.Advance(seconds(1));
  EXPECT_TRUE(full.get());

  auto cancelled = std::async(std::launch::async, [&] { return SleepFor(timers, seconds(30), &stop); });
  ASSERT_TRUE(timers.WaitForPending(1));
  stop.Stop();
  EXPECT_FALSE(cancelled.get());
  EXPECT_EQ(timers.Pending(), 0u);
  EXPECT_FALSE(SleepFor(timers, seconds(1), &stop));
}

TEST(SleepConcurrencyTest, TimersSleeperPausesOnTheTimersTimeUntilCancelled) {
  FakeTimers timers;
  StopSignal stop;
  TimersSleeper sleeper(timers, &stop);
  const MonoTime start = timers.Now();
  // Pause blocks this thread, so another one has to advance the time.
  std::thread advancer([&] {
    ASSERT_TRUE(timers.WaitForPending(1));
    timers.Advance(seconds(2));
  });
  EXPECT_TRUE(sleeper.Pause(seconds(2)));
  advancer.join();
  EXPECT_EQ(timers.Now() - start, seconds(2));
  // A stop in the middle of a pause cuts it short, and later pauses end at once.
  std::thread stopper([&] {
    ASSERT_TRUE(timers.WaitForPending(1));
    stop.Stop();
  });
  EXPECT_FALSE(sleeper.Pause(std::chrono::hours(1)));
  stopper.join();
  EXPECT_FALSE(sleeper.Pause(std::chrono::hours(1)));
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(RealTimersConcurrencyTest, RunsCallbacksInTimeOrderAndHonoursCancel) {
  RealTimers timers;
  // Capacity 0 has no buffer: PutWhenRoom queues each value without blocking the timer thread,
  // where TryPut would refuse it.
  Queue<int> fired(0);
  const MonoTime now = timers.Now();
  timers.Schedule(now + milliseconds(20), [&] { fired.PutWhenRoom(2); });
  timers.Schedule(now + milliseconds(5), [&] { fired.PutWhenRoom(1); });
  const TimerId cancelled = timers.Schedule(now + milliseconds(10), [&] { fired.PutWhenRoom(99); });
  EXPECT_TRUE(timers.Cancel(cancelled));
  std::vector<int> got;
  Select sel;
  sel.On(fired, [&](int v) { got.push_back(v); });
  sel.Wait();
  sel.Wait();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_GE(timers.Now() - now, milliseconds(20));
}

TEST(RealTimersConcurrencyTest, TickerAndSleepRunOnRealTime) {
  RealTimers timers;
  Ticker ticker(timers, milliseconds(2));
  Select sel;
  int ticks = 0;
  sel.On(ticker.C(), [&] { ++ticks; });
  while (ticks < 3) sel.Wait();
  EXPECT_TRUE(SleepFor(timers, milliseconds(1)));
  ticker.Stop();
  // Only the handler inside Wait counts, so ticks falling due during the sleep change nothing.
  EXPECT_EQ(ticks, 3);
}

TEST(TimerSetConcurrencyTest, CloseWaitsForARunningActionAndStopsTheRest) {
  RealTimers timers;
  std::atomic<int> runs{0};
  std::atomic<bool> in_action{false};
  std::atomic<bool> release{false};
  auto set = std::make_unique<TimerSet>(timers);
  // Not due for an hour, so only Close ends it.
  set->After(seconds(3600), [&] { ++runs; });
  set->After(Duration::zero(), [&] {
    in_action = true;
    while (!release.load()) std::this_thread::yield();
    ++runs;
  });
  while (!in_action.load()) std::this_thread::yield();
  std::thread closer([&] { set->Close(); });
  // Must precede the join: Close waits for the mutex that the running action holds until released.
  release = true;
  closer.join();
  EXPECT_EQ(runs.load(), 1);
  // The destructor calls Close again, which returns at once on a closed set.
  set.reset();
}

}  // namespace
}  // namespace plovet::loop
