#include "manager/plan_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plovet::manager {
namespace {

using Kind = PlanRequests::Answer::Kind;

// A plan that runs until the test lets it end.
class GatedPlan {
 public:
  Result<plan::Plan> operator()() {
    std::unique_lock lock(mu_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    plan::Plan made;
    made.summary.add = started_;
    return made;
  }
  void AwaitStarted(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  bool open_ = false;
};

// Requests during a plan share it, up to the bound; beyond it they are answered busy at once; the
// next request after it makes a new plan.
TEST(PlanRequestsConcurrencyTest, RequestsDuringAPlanShareItUpToTheBound) {
  GatedPlan gate;
  PlanRequests requests([&] { return gate(); }, nullptr, nullptr, nullptr, 3);
  std::vector<PlanRequests::Answer> answers(4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { answers[0] = requests.Request(); });
  gate.AwaitStarted(1);
  for (int i = 1; i <= 3; ++i) threads.emplace_back([&, i] { answers[i] = requests.Request(); });
  while (requests.Waiting() < 3) std::this_thread::yield();

  EXPECT_EQ(requests.Request().kind, Kind::Busy);
  gate.Open();
  for (auto& t : threads) t.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.kind, Kind::Planned);
    EXPECT_EQ(answer.plan.summary.add, 1) << "one plan, shared";
  }
  EXPECT_EQ(gate.Started(), 1);
  EXPECT_EQ(requests.Waiting(), 0u);

  EXPECT_EQ(requests.Request().plan.summary.add, 2);
}

// A stop answers the request that started the plan and those that share it at once, while the plan
// goes on; it lands unseen, and the next request makes a new one.
TEST(PlanRequestsConcurrencyTest, AStopAnswersTheWaitingRequestsWithoutWaitingForThePlan) {
  GatedPlan gate;
  PlanRequests requests([&] { return gate(); }, nullptr, nullptr, nullptr, 3);
  loop::StopSignal stopping;
  std::vector<PlanRequests::Answer> answers(3);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { answers[0] = requests.Request(&stopping); });
  gate.AwaitStarted(1);
  for (int i = 1; i < 3; ++i) threads.emplace_back([&, i] { answers[i] = requests.Request(&stopping); });
  while (requests.Waiting() < 2) std::this_thread::yield();

  stopping.Stop();
  for (auto& t : threads) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer.kind, Kind::Stopped);
  EXPECT_EQ(requests.Waiting(), 0u);

  gate.Open();
  PlanRequests::Answer next;
  do {
    next = requests.Request();
  } while (next.plan.summary.add < 2);
  EXPECT_EQ(next.kind, Kind::Planned);
  EXPECT_EQ(gate.Started(), 2);
  EXPECT_EQ(requests.Request(&stopping).kind, Kind::Stopped);
  EXPECT_EQ(gate.Started(), 2) << "no plan starts once stopped";
}

// Many requesters at once: never more than one plan runs, and every requester gets an answer.
TEST(PlanRequestsConcurrencyTest, OnePlanAtATimeUnderABurst) {
  std::atomic<int> running{0}, most{0}, made{0};
  PlanRequests requests(
      [&]() -> Result<plan::Plan> {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        ++made;
        --running;
        return plan::Plan{};
      },
      nullptr, nullptr, nullptr, 4);
  std::atomic<int> planned{0}, busy{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        const Kind kind = requests.Request().kind;
        (kind == Kind::Planned ? planned : busy)++;
        EXPECT_TRUE(kind == Kind::Planned || kind == Kind::Busy);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(planned + busy, 16 * 50);
  EXPECT_GE(made.load(), 1);
  EXPECT_LE(made.load(), planned.load());
}

}  // namespace
}  // namespace plovet::manager
