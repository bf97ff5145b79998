/*
 * Tests the fake time source and the two helpers built on timers, a ticker and a set of delayed
 * actions, without real waiting. Each test moves time with Advance, which runs the callbacks that
 * fall due, and then compares what ran. The pending count shows whether a stopped, reset or
 * destroyed owner left a timer behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "loop/fake_timers.h"
#include "loop/ticker.h"
#include "loop/timer_set.h"

namespace plovet::loop {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(FakeTimersTest, AdvanceRunsDueCallbacksInTimeOrderAtTheirOwnTime) {
  FakeTimers timers;
  const MonoTime start = timers.Now();
  std::vector<std::pair<int, Duration>> runs;
  // Each recorder notes its number with the fake time elapsed when it runs, so both order and
  // moment are checked.
  auto record = [&](int n) { return [&, n] { runs.emplace_back(n, timers.Now() - start); }; };
  timers.ScheduleAfter(seconds(3), record(3));
  timers.ScheduleAfter(seconds(1), record(1));
  const TimerId cancelled = timers.ScheduleAfter(seconds(2), record(2));
  timers.ScheduleAfter(seconds(9), record(9));
  // A callback may schedule another that falls due within the same advance.
  timers.ScheduleAfter(seconds(4), [&] { timers.ScheduleAfter(seconds(1), record(5)); });
  EXPECT_TRUE(timers.Cancel(cancelled));
  EXPECT_FALSE(timers.Cancel(cancelled));

  timers.Advance(seconds(6));
  // The timer due at second 4 adds one for 4 + 1 = 5, still inside the advance to 6; 2 was
  // cancelled and 9 stays pending.
  EXPECT_EQ(runs, (std::vector<std::pair<int, Duration>>{{1, seconds(1)}, {3, seconds(3)}, {5, seconds(5)}}));
  EXPECT_EQ(timers.Now() - start, seconds(6));
  EXPECT_EQ(timers.Pending(), 1u);
}

// Counts the ticks a taker sees when it looks at the given moments.
class TickerTest : public ::testing::Test {
 protected:
  // Empties the queue, so the next count covers only ticks that come later.
  int Take(Ticker& t) {
    int n = 0;
    while (t.C().TryTake()) ++n;
    return n;
  }
  FakeTimers timers;
};

TEST_F(TickerTest, TicksOncePerPeriodAndKeepsAtMostOnePendingTick) {
  Ticker t(timers, minutes(10));
  timers.Advance(minutes(9));
  EXPECT_EQ(Take(t), 0);
  timers.Advance(minutes(1));
  EXPECT_EQ(Take(t), 1);
  // A busy taker misses ticks: three periods pass, one tick waits.
  timers.Advance(minutes(30));
  // The tick at minute 20 fills the slot, and those at 30 and 40 are refused.
  EXPECT_EQ(Take(t), 1);
  // The schedule keeps its phase: the next tick comes at minute 50.
  timers.Advance(minutes(9));
  EXPECT_EQ(Take(t), 0);
  timers.Advance(minutes(1));
  EXPECT_EQ(Take(t), 1);
}

TEST_F(TickerTest, ResetDropsThePendingTickAndStartsAFullPeriodFromNow) {
  Ticker t(timers, minutes(10));
  timers.Advance(minutes(10));  // a tick waits
  timers.Advance(minutes(7));
  t.Reset();
  EXPECT_EQ(Take(t), 0);
  timers.Advance(minutes(9));  // minute 26: the old schedule (minute 20) is gone
  EXPECT_EQ(Take(t), 0);
  timers.Advance(minutes(1));  // minute 27
  EXPECT_EQ(Take(t), 1);
  t.Reset(minutes(2));
  EXPECT_EQ(t.Period(), minutes(2));
  timers.Advance(minutes(2));
  EXPECT_EQ(Take(t), 1);
  // Each reset cancels the timer it replaces, so only the next tick of the two-minute period is
  // pending.
  EXPECT_EQ(timers.Pending(), 1u);
}

TEST_F(TickerTest, StoppedOrDestroyedTickerLeavesNoTimerBehind) {
  {
    Ticker t(timers, seconds(1));
    timers.Advance(seconds(1));
    t.Stop();
    EXPECT_EQ(Take(t), 0);
    timers.Advance(seconds(5));
    EXPECT_EQ(Take(t), 0);
    EXPECT_EQ(timers.Pending(), 0u);
    // Stop is not final: Reset arms a fresh timer on the same ticker.
    t.Reset(seconds(1));
    timers.Advance(seconds(1));
    EXPECT_EQ(Take(t), 1);
  }
  EXPECT_EQ(timers.Pending(), 0u);
  timers.Advance(seconds(5));
}

TEST_F(TickerTest, NonPositivePeriodNeverTicks) {
  Ticker t(timers, Duration::zero());
  timers.Advance(minutes(1));
  EXPECT_EQ(Take(t), 0);
  // A zero period schedules no timer at all, rather than one whose ticks are ignored.
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(TimerSetTest, RunsActionsWhenDueAndCloseTakesBackTheRest) {
  FakeTimers timers;
  std::vector<int> runs;
  TimerSet set(timers);
  set.After(seconds(5), [&] { runs.push_back(5); });
  set.After(seconds(30), [&] { runs.push_back(30); });
  timers.Advance(seconds(5));
  EXPECT_EQ(runs, std::vector<int>{5});
  // The action that ran has left the set, so only the one due at second 30 counts.
  EXPECT_EQ(set.Pending(), 1u);
  set.Close();
  EXPECT_EQ(timers.Pending(), 0u);
  // Close is final: this action is dropped without reaching the timers.
  set.After(seconds(1), [&] { runs.push_back(1); });
  timers.Advance(minutes(1));
  EXPECT_EQ(runs, std::vector<int>{5});
}

TEST(TimerSetTest, DestroyedSetCancelsItsActions) {
  FakeTimers timers;
  int runs = 0;
  { TimerSet(timers).After(seconds(1), [&] { ++runs; }); }
  // Moves past the deadline at second 1, where the action would run if the temporary set's
  // destructor had not cancelled it.
  timers.Advance(seconds(2));
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace plovet::loop
