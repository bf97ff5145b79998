#include "net/connection_policy.h"

#include <gtest/gtest.h>

namespace plovet::net {
namespace {

using namespace std::chrono_literals;
using TimePoint = ConnectionPolicy::TimePoint;

const SlotHolder kRoot{"uid 0", true};
const SlotHolder kNobody{"uid 65534", false};
const SlotHolder kOther{"uid 1000", false};

ConnectionPolicyOptions Small() {
  ConnectionPolicyOptions options;
  options.max_connections = 8;
  options.share_divisor = 4;  // two slots per holder that is not privileged
  options.max_body_bytes_in_flight = 1000;
  return options;
}

TEST(ConnectionPolicyTest, AHolderAtItsShareMakesRoomOnlyAmongItsOwn) {
  ConnectionPolicy policy(Small());
  const TimePoint t0{};
  policy.Add(1, kNobody, Phase::kBody, t0);
  policy.Add(2, kNobody, Phase::kWriting, t0 + 1s);
  policy.Add(3, kOther, Phase::kIdle, t0);
  // At its share: its own connection sending a body gives way before its answer being written.
  auto admission = policy.Admit(kNobody);
  EXPECT_TRUE(admission.admitted);
  EXPECT_EQ(admission.evict, 1u);
  // Whose request waits for or runs in a handler never gives way: then it is refused.
  policy.Enter(1, Phase::kWaiting, t0 + 2s);
  EXPECT_EQ(policy.Admit(kNobody).evict, 2u);
  policy.Enter(2, Phase::kHandling, t0 + 2s);
  admission = policy.Admit(kNobody);
  EXPECT_FALSE(admission.admitted);
  EXPECT_NE(admission.reason.find("uid 65534 holds its share of the connections (2 of 8)"), std::string::npos)
      << admission.reason;
  // Others are not bound by its share; root is bound by the total only.
  EXPECT_TRUE(policy.Admit(kOther).admitted);
  EXPECT_FALSE(policy.Admit(kOther).evict);
  for (uint64_t id = 10; id < 15; ++id) policy.Add(id, kRoot, Phase::kHandling, t0);
  EXPECT_EQ(policy.open(), 8u);
  // At the total, the holder with the most connections that can give one way gives way.
  EXPECT_EQ(policy.Admit(kRoot).evict, 3u);
  policy.Remove(3);
  policy.Add(3, kOther, Phase::kHandling, t0);
  EXPECT_FALSE(policy.Admit(kRoot).admitted);
}

// Several users, each within its share, could together hold every slot with requests that cannot
// give way: one share of the slots stays for root.
TEST(ConnectionPolicyTest, UsersOtherThanRootLeaveOneShareOfTheSlotsToRoot) {
  ConnectionPolicy policy(Small());  // eight slots, two per holder: six for all but root
  const TimePoint t0{};
  const SlotHolder users[] = {{"uid 1001", false}, {"uid 1002", false}, {"uid 1003", false}, {"uid 1004", false}};
  uint64_t id = 1;
  for (int i = 0; i < 3; ++i) {
    policy.Add(id++, users[i], Phase::kHandling, t0);
    policy.Add(id++, users[i], Phase::kHandling, t0);
  }
  auto fourth = policy.Admit(users[3]);
  EXPECT_FALSE(fourth.admitted) << "a fourth user within its share, with no connection that can give way";
  EXPECT_NE(fourth.reason.find("6 of 8"), std::string::npos) << fourth.reason;
  ASSERT_TRUE(policy.Admit(kRoot).admitted);
  policy.Add(id++, kRoot, Phase::kHandling, t0);
  ASSERT_TRUE(policy.Admit(kRoot).admitted);
  policy.Add(id++, kRoot, Phase::kHandling, t0);
  EXPECT_FALSE(policy.Admit(kRoot).admitted) << "every slot busy in a handler";
  // A connection of the users that can give way makes room for a fourth user among them.
  policy.Enter(3, Phase::kIdle, t0 + 1s);
  EXPECT_EQ(policy.Admit(users[3]).evict, 3u);
  EXPECT_EQ(policy.Admit(kRoot).evict, 3u);
}

TEST(ConnectionPolicyTest, AtTheTotalTheBiggestHolderGivesWayDrainingFirstThenTheLongestWaiting) {
  ConnectionPolicyOptions options = Small();
  options.share_divisor = 1;
  ConnectionPolicy policy(options);
  const TimePoint t0{};
  policy.Add(1, kOther, Phase::kIdle, t0);
  for (uint64_t id = 2; id <= 8; ++id) policy.Add(id, kNobody, Phase::kHead, t0 + std::chrono::seconds(id));
  policy.Enter(5, Phase::kDraining, t0 + 20s);
  policy.Enter(2, Phase::kWriting, t0 + 20s);
  // kNobody holds the most: its draining one first, then its head arriving the longest.
  EXPECT_EQ(policy.Admit(kOther).evict, 5u);
  policy.Remove(5);
  policy.Add(5, kOther, Phase::kIdle, t0);
  EXPECT_EQ(policy.Admit(kOther).evict, 3u);
  EXPECT_EQ(policy.LongestIdle(), 1u);
  EXPECT_EQ(policy.in_phase(Phase::kHead), 5u);
}

TEST(ConnectionPolicyTest, BodyBytesAreBoundInTotalAndPerHolder) {
  ConnectionPolicy policy(Small());  // 1000 in all, 250 per holder that is not privileged
  const TimePoint t0{};
  policy.Add(1, kNobody, Phase::kBody, t0);
  policy.Add(2, kNobody, Phase::kBody, t0);
  policy.Add(3, kRoot, Phase::kBody, t0);
  EXPECT_TRUE(policy.ReserveBody(1, 200));
  EXPECT_FALSE(policy.ReserveBody(2, 51)) << "over the holder's share";
  EXPECT_TRUE(policy.ReserveBody(2, 50));
  EXPECT_TRUE(policy.ReserveBody(3, 700));
  EXPECT_FALSE(policy.ReserveBody(3, 51)) << "over the total";
  EXPECT_EQ(policy.body_bytes(), 950u);
  policy.ReleaseBody(1);
  EXPECT_TRUE(policy.ReserveBody(2, 200));
  policy.Remove(2);  // a closed connection gives its bytes back
  policy.Remove(3);
  EXPECT_EQ(policy.body_bytes(), 0u);
  EXPECT_TRUE(policy.ReserveBody(1, 250));
}

TEST(ConnectionPolicyTest, EveryPhaseButAHandlersRunHasADeadline) {
  ConnectionPolicyOptions options = Small();
  options.request_limit = 5s;
  options.handler_wait_limit = 10s;
  options.answer_grace = 2s;
  options.answer_min_bytes_per_second = 1000;
  options.answer_limit = 60s;
  options.drain_limit = 500ms;
  ConnectionPolicy policy(options);
  const TimePoint start{};
  const TimePoint now = start + 3s;
  struct Case {
    Phase phase;
    size_t answer_bytes;
    std::optional<TimePoint> deadline;
  };
  const Case cases[] = {
      {Phase::kIdle, 0, std::nullopt},
      {Phase::kHead, 0, start + 5s},  // the request's limit runs from its first byte, body included
      {Phase::kBody, 0, start + 5s},
      {Phase::kWaiting, 0, now + 10s},
      {Phase::kHandling, 0, std::nullopt},
      {Phase::kWriting, 3000, now + 5s},     // grace, then the minimum rate
      {Phase::kWriting, 10000000, now + 60s},  // never more than the answer's limit
      {Phase::kDraining, 0, now + 500ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.Deadline(c.phase, now, start, c.answer_bytes), c.deadline) << static_cast<int>(c.phase);
  }
  options.idle_limit = 30s;
  EXPECT_EQ(ConnectionPolicy(options).Deadline(Phase::kIdle, now, start), now + 30s);
}

}  // namespace
}  // namespace plovet::net
