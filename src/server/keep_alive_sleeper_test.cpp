#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "loop/fake_service_notifier.h"
#include "loop/fake_timers.h"
#include "server/keep_alive_progress.h"

namespace plovet::server {
namespace {

using namespace std::chrono_literals;

// Pauses on the fake time; from the `stopAfter`-th slice on it reports each slice cut short.
class SliceRecorder final : public Sleeper {
 public:
  explicit SliceRecorder(std::shared_ptr<loop::FakeTimers> timers) : timers_(std::move(timers)) {}
  void Sleep(Duration d) override { Pause(d); }
  bool Pause(Duration d) override {
    slices.push_back(d);
    if (slices.size() >= stopAfter) return false;
    timers_->Advance(d);
    return true;
  }
  std::vector<Duration> slices;
  size_t stopAfter = SIZE_MAX;

 private:
  std::shared_ptr<loop::FakeTimers> timers_;
};

class KeepAliveSleeperTest : public ::testing::Test {
 protected:
  KeepAliveSleeperTest() { keepAlive->Claim(); }
  ~KeepAliveSleeperTest() override { keepAlive->Release(); }

  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  // A keep-alive wanted every 90 s: spaced 18 s apart.
  std::shared_ptr<loop::FakeServiceNotifier> notifier = std::make_shared<loop::FakeServiceNotifier>(90s, timers);
  std::shared_ptr<loop::KeepAlive> keepAlive = std::make_shared<loop::KeepAlive>(timers, notifier);
  std::shared_ptr<SliceRecorder> inner = std::make_shared<SliceRecorder>(timers);
  std::shared_ptr<loop::PauseBan> ban = std::make_shared<loop::PauseBan>();
  KeepAliveSleeper sleeper{inner, keepAlive, ban};
};

TEST_F(KeepAliveSleeperTest, APauseIsSleptInSlicesOfTheSpacingAndEachFeedsTheWatchdog) {
  const loop::MonoTime start = timers->Now();
  EXPECT_TRUE(sleeper.Pause(60s));
  EXPECT_EQ(inner->slices, (std::vector<Duration>{18s, 18s, 18s, 6s}));
  EXPECT_EQ(timers->Now() - start, 60s);
  EXPECT_LE(notifier->LongestGap(start, timers->Now()), 18s);
}

TEST_F(KeepAliveSleeperTest, ASliceCutShortEndsThePause) {
  inner->stopAfter = 2;
  EXPECT_FALSE(sleeper.Pause(256s));
  EXPECT_EQ(inner->slices.size(), 2u);
}

TEST_F(KeepAliveSleeperTest, ABannedThreadDoesNotPauseAndOthersDo) {
  {
    loop::PauseBan::Scope noPauses(ban.get());
    EXPECT_FALSE(sleeper.Pause(5s));
    EXPECT_TRUE(inner->slices.empty());
    bool other = false;
    std::thread([&] { other = sleeper.Pause(5s); }).join();
    EXPECT_TRUE(other);
  }
  EXPECT_TRUE(sleeper.Pause(5s));
  EXPECT_EQ(inner->slices.size(), 2u);
}

}  // namespace
}  // namespace plovet::server
