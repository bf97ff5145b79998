#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using namespace std::chrono_literals;
using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;

// An event as the tests compare it: kind, application, status and details (the step that the loop
// runs is the recorder's business, tested on its own below).
std::string Line(const history::Event& e) {
  return e.kind + " " + e.applicationId + " " + e.status + " " + std::to_string(e.httpStatus) + " " +
         e.code + " | " + e.message;
}

std::vector<std::string> Lines(const std::vector<history::Event>& events) {
  std::vector<std::string> lines;
  for (const history::Event& e : events) lines.push_back(Line(e));
  return lines;
}

class HistoryEventsTest : public ::testing::Test {
 protected:
  void Seed(const model::Application& app, const model::Policy& policy) {
    if (!h.storage->HasPolicy(policy.ID)) {
      ASSERT_FALSE(h.storage->AddPolicy(policy));
    }
    ASSERT_FALSE(h.storage->AddApplication(app));
  }
  // A push as the loop runs it: a step of its own.
  void Push() { ASSERT_FALSE(h.manager->DeployPolicyStateToUnits()); }

  PushHarness h;
};

// What the unit answered travels with the event; a failure without an answer keeps its text, and
// the status of an application that is retried stays the one it waits in.
TEST_F(HistoryEventsTest, APushRecordsEachOutcomeWithWhatTheUnitSaid) {
  Seed(App("ok", "p1", "type.a", S::ToAdd), Pol("p1", "type.a"));
  Seed(App("refused", "p2", "type.a", S::ToUpdate, true), Pol("p2", "type.a"));
  Seed(App("down", "p3", "type.a", S::ToAdd), Pol("p3", "type.a"));
  Seed(App("once", "p4", "type.single", S::ToAdd), Pol("p4", "type.single"));
  Seed(App("gone", "p5", "type.a", S::ToDelete, true), Pol("p5", "type.a"));
  Seed(App("never", "p6", "type.a", S::ToRemoveWithoutRevokation), Pol("p6", "type.a"));
  const std::string body = R"({"domain":"FIREWALL","code":"INVALID_RULE","message":"port 99999 is out of range"})";
  h.units->Answer("refused", pushtest::RefusedWith(body));
  h.units->Answer("down", Error("dial unix /run/orvane.sock: connection refused"));
  h.units->Answer("once", gateways::units::NewUnitReplyError(pushtest::Broken().message(), 500, "boom"));

  Push();
  std::vector<std::string> lines = Lines(h.history->Events());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "deploy_failed app-down to_add 0  | dial unix /run/orvane.sock: connection refused",
                       "deploy_failed app-once error 500  | boom",
                       "deploy_refused app-refused error 400 INVALID_RULE | port 99999 is out of range",
                       "deployed app-ok deployed 0  | ",
                       "dropped app-never to_remove_without_revokation 0  | ",
                       "revoked app-gone to_delete 0  | ",
                   }));
  for (const history::Event& e : h.history->Events()) {
    EXPECT_EQ(e.sequenceId, 7) << e.kind;
    EXPECT_EQ(e.policyType, e.applicationId == "app-once" ? "type.single" : "type.a") << e.kind;
    EXPECT_FALSE(e.policyId.empty());
    EXPECT_FALSE(e.contextId.empty());
  }
}

// A revocation that keeps failing: each failure, then the giving up and the local drop.
TEST_F(HistoryEventsTest, ARevocationGivenUpIsRecordedBeforeItsDrop) {
  Seed(App("c", "p", "type.a", S::ToDelete, true), Pol("p", "type.a"));
  h.units->Answer("c", pushtest::Broken(), 5);
  for (int i = 0; i < 5; ++i) {
    Push();
    h.timers->Advance(10min);
  }
  std::vector<std::string> kinds;
  for (const history::Event& e : h.history->Events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"revoke_failed", "revoke_failed", "revoke_failed", "revoke_failed",
                                             "revoke_gave_up", "dropped"}));
  EXPECT_EQ(h.history->Events()[4].message, pushtest::Broken().message());
}

// Only a report that reached the policy manager is an event; it tells the settled status and the
// error that was reported.
TEST_F(HistoryEventsTest, AReportSentIsRecordedWithTheSettledStatus) {
  model::Application failed = App("bad", "p1", "type.a", S::Error, true);
  failed.DeploymentError = errors::Error{"units", "ErrPolicyRejected"};
  failed.DeploymentError->SetMessage("Policy was rejected err: port 99999 is out of range");
  Seed(failed, Pol("p1", "type.a"));
  Seed(App("rep", "p2", "type.report", S::Deployed, true), Pol("p2", "type.report"));
  Seed(App("quiet", "p3", "type.a", S::Deployed, true), Pol("p3", "type.a"));  // settled without a report

  ASSERT_FALSE(h.manager->Report());
  std::vector<std::string> lines = Lines(h.history->Events());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "reported app-bad completed_with_error 0 ErrPolicyRejected | Policy was rejected err: port "
                       "99999 is out of range",
                       "reported app-rep completed 0  | ",
                   }));
}

// A failed step is an event of its own, named by the step; its error text is bounded.
TEST(HistoryRecorderTest, AFailedStepIsRecordedAndEveryNoticeIsPassedOn) {
  auto next = std::make_shared<testing::FakeStepRecorder>();
  auto sink = std::make_shared<history::FakeHistorySink>();
  HistoryRecorder recorder(next, sink);
  recorder.StepStarted(Step::Push);
  recorder.StepEnded(Step::Push, Error());
  recorder.StepStarted(Step::Report);
  recorder.StepEnded(Step::Report, Error("reporting application status: " + std::string(4000, 'x')));
  recorder.Deployment(DeploymentOutcome::Deployed);
  // A scheduled run or a plan beside the loop does not change the step that the loop's events name,
  // and a plan, which changes nothing, is no event even when it fails.
  recorder.StepStarted(Step::ScheduledRun);
  recorder.StepStarted(Step::Plan);
  recorder.StepEnded(Step::Plan, Error("fetching centralized applications: 503"));
  model::Application app = App("c", "p", "type.a", S::ToAdd);
  recorder.Application("added", app);

  const std::vector<history::Event> events = sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].step, "report");
  EXPECT_EQ(events[0].kind, "step_failed");
  EXPECT_TRUE(events[0].applicationId.empty());
  EXPECT_LT(events[0].message.size(), 600u);
  EXPECT_EQ(events[0].message.rfind("reporting application status: xxx", 0), 0u);
  EXPECT_EQ(events[1].step, "report");
  EXPECT_EQ(events[1].kind, "added");
  EXPECT_EQ(next->TakeOutcomes(), std::vector<DeploymentOutcome>{DeploymentOutcome::Deployed});
  // Each step's end asks that its events be kept: after none, then after the failure.
  EXPECT_EQ(sink->FlushedAt(), (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace plovet::manager
