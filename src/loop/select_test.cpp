/*
 * Checks which ready source a select takes from and which handler then runs. A scripted chooser
 * makes the pick predictable and records how many sources were offered, while a separate test
 * exercises the random one. Fake timers supply the tick for the Wait test, so no real second
 * passes.
 */
#include "loop/select.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "loop/fake_timers.h"
#include "loop/ticker.h"

namespace plovet::loop {
namespace {

TEST(SelectTest, PollTakesFromTheChosenReadySourceOnly) {
  Queue<int> a(1), b(1), c(1);
  StopSignal stop;
  std::vector<std::size_t> offered;
  std::size_t answer = 0;
  Select sel([&](std::size_t n) {
    offered.push_back(n);
    return answer;
  });
  std::vector<std::string> got;
  sel.On(a, [&](int v) { got.push_back("a" + std::to_string(v)); })
      .On(b, [&](int v) { got.push_back("b" + std::to_string(v)); })
      .On(c, [&] { got.push_back("c"); })
      .On(stop, [&] { got.push_back("stop"); });

  EXPECT_EQ(sel.Poll(), std::nullopt);
  // With nothing ready the chooser is not asked at all.
  EXPECT_TRUE(offered.empty());

  a.TryPut(1);
  c.TryPut(3);
  answer = 1;  // the second ready source: c
  // The chooser's answer counts among the ready sources (a, c), while Poll returns the position in
  // the order of On, so answer 1 gives index 2.
  EXPECT_EQ(sel.Poll(), 2u);
  EXPECT_EQ(offered.back(), 2u);
  EXPECT_EQ(got, std::vector<std::string>{"c"});
  EXPECT_TRUE(a.Ready());

  stop.Stop();
  b.TryPut(2);
  answer = 2;  // a, b, stop are ready; stop is third
  EXPECT_EQ(sel.Poll(), 3u);
  EXPECT_EQ(offered.back(), 3u);
  // Answer 0 takes the first ready source each time: a, then b once a is empty, then stop.
  answer = 0;
  EXPECT_EQ(sel.Poll(), 0u);
  EXPECT_EQ(sel.Poll(), 1u);
  // A stop signal stays ready.
  EXPECT_EQ(sel.Poll(), 3u);
  EXPECT_EQ(got, (std::vector<std::string>{"c", "stop", "a1", "b2", "stop"}));
}

TEST(SelectTest, RandomChoiceReachesEveryReadySource) {
  Queue<int> a(1), b(1), c(1);
  std::set<char> seen;
  Select sel;
  sel.On(a, [&] { seen.insert('a'); }).On(b, [&] { seen.insert('b'); }).On(c, [&] { seen.insert('c'); });
  // Puts into queues that are still full are refused, so all three are ready at each poll; a
  // uniform choice missing one for 300 rounds is vanishingly unlikely.
  for (int i = 0; i < 300 && seen.size() < 3; ++i) {
    a.TryPut(0);
    b.TryPut(0);
    c.TryPut(0);
    ASSERT_TRUE(sel.Poll());
  }
  EXPECT_EQ(seen, (std::set<char>{'a', 'b', 'c'}));
}

TEST(SelectTest, WaitReturnsAtOnceWhenASourceIsReady) {
  FakeTimers timers;
  Ticker ticker(timers, std::chrono::seconds(1));
  Queue<std::monostate> unbuffered(0);
  std::vector<std::string> got;
  Select sel;
  sel.On(ticker.C(), [&](MonoTime) { got.push_back("tick"); }).On(unbuffered, [&] { got.push_back("u"); });
  timers.Advance(std::chrono::seconds(1));
  EXPECT_EQ(sel.Wait(), 0u);
  unbuffered.PutWhenRoom({});
  EXPECT_EQ(sel.Wait(), 1u);
  EXPECT_EQ(got, (std::vector<std::string>{"tick", "u"}));
}

}  // namespace
}  // namespace plovet::loop
