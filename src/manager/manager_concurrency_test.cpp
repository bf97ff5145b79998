/*
 * Runs the manager's loop against requests made from other threads, with faked steps and timers so
 * that the tests control the order of events. Some tests let the manager use its own loop thread
 * through Start and Stop; others drive the loop with LoopStep on the test thread while std::async
 * threads make requests that block. Gates hold a step in progress so that a test can act while the
 * loop is busy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "loop/queue.h"
#include "manager/fake_loop_steps.h"

namespace plovet::manager {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using testing::ManagerHarness;
using testing::RecordsWith;

// A gate a step can block on until the test opens it, telling the test when the step arrived.
struct Gate {
  // Both queues have capacity zero, so a Put blocks until the other side takes the value.
  loop::Queue<int> arrived{0};
  loop::Queue<int> open{0};
  void Pass() {
    arrived.Put(1);
    open.Put(1);
  }
  void AwaitArrival() { Take(arrived); }
  // The step is held by its second Put, so opening the gate means taking that value.
  void Open() { Take(open); }
  static void Take(loop::Queue<int>& q) {
    loop::Select s;
    s.On(q, [] {});
    s.Wait();
  }
};

TEST(ManagerConcurrencyTest, LoopOnItsOwnThreadRunsRequestsAndTimersUntilStopped) {
  ManagerHarness h;
  Gate pulled, deployed;
  h.steps->OnStep("pull", [&] { pulled.Pass(); });
  h.steps->OnStep("deploy", [&] { deployed.Pass(); });
  h.manager.Start();
  // Time moves only after the pull was reached; otherwise the deploy tick could be ready together
  // with the pull, and the order checked below would not be fixed.
  pulled.AwaitArrival();
  pulled.Open();
  h.timers->Advance(minutes(3));
  deployed.AwaitArrival();
  deployed.Open();
  h.manager.Stop();
  EXPECT_EQ(h.steps->Take(), (std::vector<std::string>{"prepare", "pull", "deploy"}));
  EXPECT_EQ(h.timers->Pending(), 0u);
  // Nothing takes requests any more.
  h.manager.TriggerStateSync();
  h.timers->Advance(minutes(30));
  EXPECT_EQ(h.steps->Take(), std::vector<std::string>{});
}

TEST(ManagerConcurrencyTest, OneRunWaitsInTheQueueAndTheNextIsRefused) {
  ManagerHarness h;
  h.steps->Fail("run", Error("unit rejected"));
  loop::StopSignal ctx;
  h.manager.StartLoop(ctx);
  while (h.manager.LoopStep(false) != Manager::StepOutcome::Idle) {
  }
  h.steps->Take();
  // Two requesters race; the loop does not take either until one has been refused.
  auto first = std::async(std::launch::async, [&] { return h.manager.RunNow("p1", {"c1"}, "", "", "", "", ""); });
  auto second = std::async(std::launch::async, [&] { return h.manager.RunNow("p2", {"c2"}, "", "", "", "", ""); });
  while (RecordsWith(*h.sink, "RunNow skipped because it's scheduled already").empty()) std::this_thread::yield();
  // Runs the request that won the queue's single place. The recorded step tells which thread that
  // was: it receives the step's error, while the refused one returns without an error.
  EXPECT_EQ(h.manager.LoopStep(true), Manager::StepOutcome::Ran);
  std::vector<std::string> calls = h.steps->Take();
  ASSERT_EQ(calls.size(), 1u);
  const bool firstRan = calls[0] == "run p1";
  EXPECT_EQ((firstRan ? first : second).get().message(), "unit rejected");
  EXPECT_FALSE((firstRan ? second : first).get());
}

TEST(ManagerConcurrencyTest, RunNowReturnsTheResultOfItsRun) {
  ManagerHarness h;
  h.manager.Start();
  EXPECT_FALSE(h.manager.RunNow("p1", {"c1", "c2"}, "tag", "running", "arg", "name", "login"));
  // The first RunNow has returned, so its run is over and this failure can only hit the next one.
  h.steps->Fail("run", Error("no such policy"));
  EXPECT_EQ(h.manager.RunNow("p2", {}, "", "", "", "", "").message(), "no such policy");
  h.manager.Stop();
  std::vector<std::string> calls = h.steps->Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "run p1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "run p2"), 1);
}

TEST(ManagerConcurrencyTest, RunRequesterIsReleasedWhenTheLoopEndsBeforeTakingIt) {
  // The stop is the last source, and this chooser always takes the last ready one.
  ManagerHarness h(ManagerHarness::DefaultSettings(), [](std::size_t n) { return n - 1; });
  Gate reported;
  h.steps->OnStep("report", [&] { reported.Pass(); });
  loop::StopSignal ctx;
  std::thread loopThread([&] { h.manager.ProcessSyncLoop(ctx); });
  h.manager.ReportNow();
  reported.AwaitArrival();  // the loop is busy
  auto run = std::async(std::launch::async, [&] { return h.manager.RunNow("p1", {}, "", "", "", "", ""); });
  // The stop comes before the report is released, so it is already ready when the loop next
  // chooses, and the chooser prefers it to a waiting run.
  ctx.Stop();
  reported.Open();
  loopThread.join();
  EXPECT_EQ(run.get().message(), "run request not handled: the synchronization loop has stopped");
  std::vector<std::string> calls = h.steps->Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "run p1"), 0);
}

TEST(ManagerConcurrencyTest, FeatureNoticesWaitUntilTheLoopTakesThem) {
  ManagerHarness h;
  h.steps->Fail("features", Error("db locked"));
  loop::StopSignal ctx;
  h.manager.StartLoop(ctx);
  while (h.manager.LoopStep(false) != Manager::StepOutcome::Idle) {
  }
  h.steps->Take();
  auto update = std::async(std::launch::async, [&] { return h.manager.UpdateFeatures({{"A", "B"}, {"C"}}); });
  auto invalidate = std::async(std::launch::async, [&] { return h.manager.InvalidateFeatures(); });
  EXPECT_EQ(h.manager.LoopStep(true), Manager::StepOutcome::Ran);
  EXPECT_EQ(h.manager.LoopStep(true), Manager::StepOutcome::Ran);
  // True means that the loop took the notice, not that its step succeeded: the update returns true
  // although the features step failed with "db locked".
  EXPECT_TRUE(update.get());
  EXPECT_TRUE(invalidate.get());
  std::vector<std::string> calls = h.steps->Take();
  // The two requests race, so either may be taken first; sorting makes the comparison independent
  // of that.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"features +A +B !C", "invalidate"}));
  auto failed = RecordsWith(*h.sink, "featureSetUpdated error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("error", ""), "db locked");
  EXPECT_TRUE(RecordsWith(*h.sink, "Got error while syncing policy states").empty());

  // A requester whose own request ends gives up and leaves nothing behind.
  loop::StopSignal cancel;
  auto cancelled = std::async(std::launch::async, [&] { return h.manager.InvalidateFeatures(&cancel); });
  // No LoopStep runs while this request waits, so its own signal is what ends it.
  cancel.Stop();
  EXPECT_FALSE(cancelled.get());
  EXPECT_EQ(h.manager.LoopStep(false), Manager::StepOutcome::Idle);
}

}  // namespace
}  // namespace plovet::manager
