/*
 * Pins down the queue's capacity rules on a single thread: when a put is refused, when it waits in
 * line, and in what order takes return values. No other thread takes values here, so a blocking
 * put has to return by itself or the test hangs.
 */
#include "loop/queue.h"

#include <gtest/gtest.h>

#include <string>

namespace plovet::loop {
namespace {

TEST(QueueTest, OneSlotQueueRefusesPutsWhileItsValueWaits) {
  Queue<int> q(1);
  EXPECT_FALSE(q.Ready());
  EXPECT_TRUE(q.TryPut(1));
  EXPECT_FALSE(q.TryPut(2));
  EXPECT_TRUE(q.Ready());
  EXPECT_EQ(q.TryTake(), 1);
  EXPECT_EQ(q.TryTake(), std::nullopt);
  EXPECT_TRUE(q.TryPut(3));
  EXPECT_EQ(q.TryTake(), 3);
}

TEST(QueueTest, PutWhenRoomWaitsInLineAheadOfLaterPuts) {
  Queue<std::string> q(1);
  ASSERT_TRUE(q.TryPut("first"));
  q.PutWhenRoom("delayed");
  // The size counts both the value in the slot and the one waiting for room.
  EXPECT_EQ(q.Size(), 2u);
  // The slot freed by the take goes to the waiting value, so a new request is still refused.
  EXPECT_EQ(q.TryTake(), "first");
  EXPECT_FALSE(q.TryPut("later"));
  EXPECT_EQ(q.TryTake(), "delayed");
  EXPECT_TRUE(q.TryPut("later"));
  EXPECT_EQ(q.TryTake(), "later");
  EXPECT_FALSE(q.Ready());
}

TEST(QueueTest, RendezvousQueueHoldsNoValueOfItsOwn) {
  Queue<int> q(0);
  EXPECT_FALSE(q.TryPut(1));
  EXPECT_FALSE(q.Ready());
  // With capacity 0 both values stay in the waiting line until taken, so 7 comes out before 8.
  q.PutWhenRoom(7);
  q.PutWhenRoom(8);
  EXPECT_TRUE(q.Ready());
  EXPECT_EQ(q.TryTake(), 7);
  EXPECT_EQ(q.TryTake(), 8);
  EXPECT_EQ(q.TryTake(), std::nullopt);
}

TEST(QueueTest, BlockingPutWithRoomOrAlreadyCancelledReturnsAtOnce) {
  Queue<int> q(1);
  EXPECT_TRUE(q.Put(1));
  StopSignal stop;
  stop.Stop();
  // The slot still holds 1, so it is the stopped signal that ends this call.
  EXPECT_FALSE(q.Put(2, &stop));
  Queue<int> rendezvous(0);
  EXPECT_FALSE(rendezvous.Put(3, &stop));
  EXPECT_FALSE(rendezvous.Ready());
  EXPECT_EQ(q.TryTake(), 1);
  EXPECT_FALSE(q.Ready());
}

}  // namespace
}  // namespace plovet::loop
