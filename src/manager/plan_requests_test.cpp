/*
 * Checks single requests one after another, with fake time, a settable hold and a fake recorder in
 * place of real ones. Harness counts the computations, so a test can tell a plan that was made
 * from one that was held back.
 */
#include "manager/plan_requests.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "loop/fake_timers.h"
#include "manager/fake_step_recorder.h"

namespace plovet::manager {
namespace {

using namespace std::chrono_literals;
using Kind = PlanRequests::Answer::Kind;

class FixedHold final : public PullHoldSource {
 public:
  std::optional<loop::MonoTime> HeldUntil() const override { return until; }
  std::optional<loop::MonoTime> until;
};

// The requests member comes last: it is built from the members above and destroyed before them, so
// its thread is joined while the counter and the next result it uses still exist.
struct Harness {
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<FixedHold> hold = std::make_shared<FixedHold>();
  std::shared_ptr<testing::FakeStepRecorder> recorder = std::make_shared<testing::FakeStepRecorder>();
  int computed = 0;
  Result<plan::Plan> next = plan::Plan{};
  PlanRequests requests{[this] {
                          ++computed;
                          return next;
                        },
                        hold, timers, recorder, 4};
};

TEST(PlanRequestsTest, EachPlanIsAStepOfItsOwnWithItsError) {
  Harness h;
  plan::Plan made;
  made.summary.unchanged = 3;
  h.next = made;
  PlanRequests::Answer answer = h.requests.Request();
  EXPECT_EQ(answer.kind, Kind::Planned);
  EXPECT_EQ(answer.plan, made);

  h.next = Fail(Error("fetching centralized applications: status 502"));
  answer = h.requests.Request();
  EXPECT_EQ(answer.kind, Kind::Failed);
  EXPECT_EQ(answer.error.message(), "fetching centralized applications: status 502");
  EXPECT_EQ(h.recorder->TakeEvents(),
            (std::vector<std::string>{"start plan", "end plan", "start plan",
                                      "end plan: fetching centralized applications: status 502"}));
  EXPECT_EQ(h.computed, 2) << "nothing is kept from one plan to the next";
}

TEST(PlanRequestsTest, APlanThatThrowsIsAFailedPlan) {
  PlanRequests requests([]() -> Result<plan::Plan> { throw std::length_error("listing too long"); }, nullptr,
                        nullptr, nullptr, 4);
  PlanRequests::Answer answer = requests.Request();
  EXPECT_EQ(answer.kind, Kind::Failed);
  EXPECT_EQ(answer.error.message(), "the plan failed: listing too long");
}

TEST(PlanRequestsTest, TheWaitThatThePolicyManagerAskedForHoldsPlansBackUntilItEnds) {
  Harness h;
  // A hold of 90s with 30s gone leaves the 60s expected below.
  h.hold->until = h.timers->Now() + 90s;
  h.timers->Advance(30s);
  PlanRequests::Answer answer = h.requests.Request();
  EXPECT_EQ(answer.kind, Kind::Held);
  EXPECT_EQ(answer.wait, Duration(60s));
  EXPECT_EQ(h.computed, 0);
  EXPECT_TRUE(h.recorder->TakeEvents().empty()) << "a plan held back is not a step";

  // Time now equals the end of the hold exactly. A hold counts only while its end lies in the
  // future, so the plan is made.
  h.timers->Advance(60s);
  EXPECT_EQ(h.requests.Request().kind, Kind::Planned);
  EXPECT_EQ(h.computed, 1);
}

}  // namespace
}  // namespace plovet::manager
