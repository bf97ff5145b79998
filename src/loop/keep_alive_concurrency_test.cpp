// The keep-alive on the real timers: deferred keep-alives fire on the timers' thread while the
// claiming thread reports progress and other threads report theirs and try to release it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loop/fake_service_notifier.h"
#include "loop/keep_alive.h"
#include "loop/real_timers.h"

namespace plovet::loop {
namespace {

using std::chrono::milliseconds;

TEST(KeepAliveConcurrencyTest, DeferredKeepAlivesRaceNeitherProgressNorRelease) {
  auto timers = std::make_shared<RealTimers>();
  // A keep-alive wanted every 10 ms: at most one per 2 ms.
  auto notifier = std::make_shared<FakeServiceNotifier>(milliseconds(10), timers);
  auto keepAlive = std::make_shared<KeepAlive>(timers, notifier);
  std::atomic<bool> done{false};
  keepAlive->Claim();
  std::vector<std::thread> others;
  for (int i = 0; i < 3; ++i) {
    others.emplace_back([&] {
      while (!done.load()) {
        keepAlive->Progress();
        keepAlive->Release();
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < milliseconds(200)) keepAlive->Progress();
  keepAlive->Release();
  const auto released = std::chrono::steady_clock::now();
  const int sent = notifier->Count("WATCHDOG=1");
  done = true;
  for (auto& t : others) t.join();

  EXPECT_GE(sent, 2) << "the claiming thread's progress was sent";
  const auto ran = std::chrono::duration_cast<milliseconds>(released - start).count();
  EXPECT_LE(sent, ran / 2 + 2) << "spaced by 2 ms";
  // A deferred keep-alive that had begun to run as it was released may still be sent; no other.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_LE(notifier->Count("WATCHDOG=1"), sent + 1);
}

}  // namespace
}  // namespace plovet::loop
