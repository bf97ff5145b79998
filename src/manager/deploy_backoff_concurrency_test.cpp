#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "manager/push_fakes.h"

namespace plovet::manager {

// Reaches the manager's private backoff operations.
struct PushProbe {
  Manager& m;
  bool active(const std::string& id) { return m.deployBackoffActive(id); }
  int failDeploy(const std::string& id) { return m.registerDeployFailure(id, "t"); }
  int failRevoke(const std::string& id) { return m.registerRevokeFailure(id, "t"); }
  void reset(const std::string& id) { m.resetDeployBackoff(id); }
  void prune(const std::vector<model::Application>& apps) { m.pruneDeployBackoff(apps); }
};

namespace {

// The backoff records stay whole when other tasks use them beside the loop: every thread counts
// its own application's failures exactly while the others reset and prune theirs.
TEST(DeployBackoffConcurrencyTest, RecordsOfOneApplicationAreNotDisturbedByOthers) {
  pushtest::PushHarness h;
  PushProbe probe{*h.manager};
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<model::Application> kept;
  for (int t = 0; t < kThreads; ++t) kept.push_back(model::Application{.ID = "own-" + std::to_string(t)});
  std::vector<int> last(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "own-" + std::to_string(t);
      const std::string scratch = "scratch-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        last[t] = probe.failDeploy(own);
        probe.failRevoke(scratch);
        probe.active(scratch);
        if (i % 10 == 0) probe.prune(kept);
        probe.reset(scratch);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last[t], kRounds);
    EXPECT_TRUE(probe.active("own-" + std::to_string(t)));
  }
}

}  // namespace
}  // namespace plovet::manager
