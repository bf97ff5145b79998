#include "server/feature_notices.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "server/fake_parts.h"

namespace plovet::server {
namespace {

using testing_parts::BusyLoopManager;
using Outcome = FeatureNotices::Outcome;

TEST(FeatureNoticesTest, AnInvalidationBesideAWaitingOneIsAnsweredAtOnce) {
  auto manager = std::make_shared<BusyLoopManager>();
  FeatureNotices notices(manager, 4);
  auto first = std::async(std::launch::async, [&] { return notices.Invalidate(nullptr); });
  ASSERT_TRUE(manager->invalidations.WaitFor(1));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(notices.Invalidate(nullptr), Outcome::kDelivered);
  EXPECT_EQ(manager->invalidations.Count(), 1) << "only the waiting invalidation reaches the loop";

  manager->Open();
  EXPECT_EQ(first.get(), Outcome::kDelivered);
  // Once the loop took it, the next invalidation is a new one.
  EXPECT_EQ(notices.Invalidate(nullptr), Outcome::kDelivered);
  EXPECT_EQ(manager->invalidations.Count(), 2);
}

TEST(FeatureNoticesTest, FeatureListsWaitingAreBoundedAndTheRestAreBusy) {
  auto manager = std::make_shared<BusyLoopManager>();
  FeatureNotices notices(manager, 3);
  std::vector<std::future<Outcome>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return notices.Update({"a"}, {}, nullptr); }));
  }
  ASSERT_TRUE(manager->updates.WaitFor(3));
  EXPECT_EQ(notices.Update({"b"}, {}, nullptr), Outcome::kBusy);
  EXPECT_EQ(manager->updates.Count(), 3);
  // An invalidation does not count against the feature lists.
  auto invalidation = std::async(std::launch::async, [&] { return notices.Invalidate(nullptr); });
  ASSERT_TRUE(manager->invalidations.WaitFor(1));

  manager->Open();
  for (auto& w : waiting) EXPECT_EQ(w.get(), Outcome::kDelivered);
  EXPECT_EQ(invalidation.get(), Outcome::kDelivered);
  EXPECT_EQ(notices.Update({"c"}, {}, nullptr), Outcome::kDelivered);
  EXPECT_EQ(manager->updates.Count(), 4);
}

TEST(FeatureNoticesTest, NoticesThatTheLoopNeverTakesEndWhenTheServerStops) {
  auto manager = std::make_shared<BusyLoopManager>();
  FeatureNotices notices(manager, 1);
  loop::StopSignal stopping;
  auto invalidation = std::async(std::launch::async, [&] { return notices.Invalidate(&stopping); });
  auto update = std::async(std::launch::async, [&] { return notices.Update({}, {}, &stopping); });
  ASSERT_TRUE(manager->invalidations.WaitFor(1));
  ASSERT_TRUE(manager->updates.WaitFor(1));
  stopping.Stop();
  EXPECT_EQ(invalidation.get(), Outcome::kStopped);
  EXPECT_EQ(update.get(), Outcome::kStopped);
  // Nothing is left counted as waiting: the next ones wait again.
  auto again = std::async(std::launch::async, [&] { return notices.Update({}, {}, nullptr); });
  ASSERT_TRUE(manager->updates.WaitFor(2));
  manager->Open();
  EXPECT_EQ(again.get(), Outcome::kDelivered);
}

}  // namespace
}  // namespace plovet::server
