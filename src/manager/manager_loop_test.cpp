/*
 * Checks the manager's loop without extra threads: a test starts the loop, queues requests or
 * moves fake time, then calls LoopStep until nothing is ready and compares the names of the steps
 * that ran. Time adds up within a test, so the expected steps depend on the minute reached since
 * the start. Derived fixtures change the settings before the harness is built from them. Log
 * records are checked beside the steps, because skipped requests, retries and step errors show up
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "manager/fake_loop_steps.h"

namespace plovet::manager {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::ManagerHarness;
using testing::RecordsWith;
using Calls = std::vector<std::string>;

// The loop reacts to the NETWORK_UNAVAILABLE code inside this text, so the tests that use it
// expect backoff on requested pulls; a plain text such as "polm down" does not lead to retries.
const char kNetworkDown[] = "fetching centralized applications: POST /x: 503 {\"code\":\"NETWORK_UNAVAILABLE\"}";

// Drives the manager's loop on the test thread: every ready source is taken before the test
// looks, and time moves only when the test advances it.
class ManagerLoopTest : public ::testing::Test {
 protected:
  explicit ManagerLoopTest(ManagerSettings s = ManagerHarness::DefaultSettings()) : h(std::move(s)) {}

  // Starting also queues a pull, so most tests drain once right afterwards to get the startup
  // steps out of the way.
  void Start() { h.manager.StartLoop(ctx); }
  // Runs the loop until nothing is ready and returns the steps it ran.
  Calls Drain() {
    // Both Idle and Stopped end the loop. Take also empties the record, so a result holds just the
    // steps run since the previous Take.
    while (h.manager.LoopStep(false) == Manager::StepOutcome::Ran) {
    }
    return h.steps->Take();
  }
  // The whole span passes before the loop looks at anything. Ticks of one timer that fall due
  // within it merge into one, so a test that wants to see separate ticks must advance in smaller
  // spans.
  Calls AdvanceAndDrain(Duration d) {
    h.timers->Advance(d);
    return Drain();
  }
  // Compares whole names, so counting "report" does not include "report-app app-1".
  static long Steps(const Calls& calls, const std::string& step) {
    return std::count(calls.begin(), calls.end(), step);
  }
  std::size_t Count(const std::string& msg) { return RecordsWith(*h.sink, msg).size(); }
  // The two placeholders keep a missing record apart from a record that has no error field.
  std::string LastError(const std::string& msg) {
    auto records = RecordsWith(*h.sink, msg);
    return records.empty() ? "<none>" : records.back().value("error", "<no error field>");
  }

  ManagerHarness h;
  // Handed to StartLoop; once it is stopped, LoopStep returns Stopped.
  loop::StopSignal ctx;
};

// The default periods show here: deploy every 3 minutes, report every 5, pull every 10. Deploy is
// absent at minute 10 because its ticks come at 9 and 12.
TEST_F(ManagerLoopTest, StartReleasesParkedApplicationsAndPullsThenTimersFollowTheirPeriods) {
  Start();
  EXPECT_EQ(Drain(), (Calls{"prepare", "pull"}));
  EXPECT_EQ(Count("Starting pull by POLM call"), 1u);
  EXPECT_EQ(AdvanceAndDrain(minutes(2)), Calls{});
  EXPECT_EQ(AdvanceAndDrain(minutes(1)), Calls{"deploy"});  // minute 3
  EXPECT_EQ(AdvanceAndDrain(minutes(2)), Calls{"report"});  // minute 5
  EXPECT_EQ(Count("Starting reporting deployment status by timer"), 1u);
  EXPECT_EQ(AdvanceAndDrain(minutes(4)), Calls{"deploy"});  // minutes 6 and 9: one tick waits
  EXPECT_EQ(AdvanceAndDrain(minutes(1)), (Calls{"pull", "report"}));   // minute 10: both ready
  EXPECT_EQ(Count("Starting pull by timer"), 1u);
}

TEST_F(ManagerLoopTest, TicksThatFallDueWhileAStepRunsAreDroppedButOne) {
  Start();
  // Moving time from inside the step makes ticks fall due while the loop cannot take them. Pull is
  // due at minutes 10, 20 and 30, and deploy eleven times from 3 to 33, yet each runs once
  // afterwards.
  Drain();
  // A report that takes 35 minutes: the pull timer falls due three times meanwhile.
  h.steps->OnStep("report", [&] { h.timers->Advance(minutes(35)); });
  h.manager.ReportNow();
  // The report succeeded, so its own timer starts anew and has no tick.
  EXPECT_EQ(Drain(), (Calls{"report", "pull", "deploy"}));
}

TEST_F(ManagerLoopTest, RepeatedRequestsCoalesceWhileOneWaits) {
  Start();
  Drain();
  h.manager.TriggerStateSync();
  h.manager.TriggerStateSync();
  h.manager.ReportNow();
  h.manager.ReportNow();
  h.manager.ReportAppNow("app-1");
  // Dropped although it names another application: one request of this kind can wait, whatever its
  // argument, and the first one stays.
  h.manager.ReportAppNow("app-2");
  EXPECT_EQ(Drain(), (Calls{"pull", "report", "report-app app-1"}));
  EXPECT_EQ(Count("TriggerStateSync skipped because it's scheduled already"), 1u);
  EXPECT_EQ(Count("ReportNow skipped because it's scheduled already"), 1u);
  EXPECT_EQ(Count("RunAppNow skipped because it's scheduled already"), 1u);
  EXPECT_EQ(Count("Starting reporting deployment status by trigger"), 1u);
  EXPECT_EQ(Count("Starting reporting application status by trigger"), 1u);
  for (const char* msg : {"TriggerStateSync skipped because it's scheduled already",
                          "ReportNow skipped because it's scheduled already",
                          "RunAppNow skipped because it's scheduled already", "Starting pull by POLM call",
                          "Starting reporting deployment status by trigger"}) {
    EXPECT_EQ(RecordsWith(*h.sink, msg).front().value("level", ""), "info") << msg;
  }
  // Once taken, the next request is queued again.
  h.manager.TriggerStateSync();
  EXPECT_EQ(Drain(), Calls{"pull"});
}

TEST_F(ManagerLoopTest, RequestsMadeBeforeTheLoopStartsWaitForIt) {
  // Asked for before the pull but run after it: with both ready, the order in which they were
  // requested does not decide which goes first.
  h.manager.ReportAppNow("app-1");
  h.manager.TriggerStateSync();
  Start();  // its own pull request finds one queued
  EXPECT_EQ(Count("TriggerStateSync skipped because it's scheduled already"), 1u);
  EXPECT_EQ(Drain(), (Calls{"prepare", "pull", "report-app app-1"}));
}

class ManagerTimerRestartTest : public ManagerLoopTest {
 protected:
  // Static because it supplies the base constructor's argument, when this object is not yet built.
  static ManagerSettings Settings() {
    ManagerSettings s = ManagerHarness::DefaultSettings();
    // Keeps deploy ticks out of these tests, which stay below half an hour of fake time.
    s.pushInterval = minutes(600);
    return s;
  }
  ManagerTimerRestartTest() : ManagerLoopTest(Settings()) {}
};

// The request at minute 7 moves the next timed pull from 10 to 17, and the one after that to 27.
// Had the failing request at minute 20 restarted the timer, the next pull would come at 30 instead
// of 27.
TEST_F(ManagerTimerRestartTest, OnlyASuccessfulRequestedPullRestartsThePullTimer) {
  Start();
  Drain();
  // A zero duration runs what is ready without moving time.
  auto pulls = [&](Duration d) { return Steps(AdvanceAndDrain(d), "pull"); };
  h.timers->Advance(minutes(7));
  h.manager.TriggerStateSync();
  EXPECT_EQ(pulls(Duration::zero()), 1);
  EXPECT_EQ(pulls(minutes(9)), 0);  // minute 16; not at minute 10
  EXPECT_EQ(pulls(minutes(1)), 1);  // minute 17: a timed pull, which restarts nothing
  EXPECT_EQ(pulls(minutes(3)), 0);  // minute 20: a failing requested pull
  h.steps->Fail("pull", Error("polm down"));
  h.manager.TriggerStateSync();
  EXPECT_EQ(pulls(Duration::zero()), 1);
  EXPECT_EQ(pulls(minutes(7)), 1);  // minute 27, on the old schedule
}

TEST_F(ManagerTimerRestartTest, OnlyASuccessfulRequestedReportRestartsTheReportTimer) {
  Start();
  Drain();
  auto reports = [&](Duration d) { return Steps(AdvanceAndDrain(d), "report"); };
  // The pull timer's period is 10 minutes and the report timer's is 5, so a successful request at
  // minute 3 moves the next timed report from minute 5 to minute 8.
  h.timers->Advance(minutes(3));
  h.manager.ReportNow();
  EXPECT_EQ(reports(Duration::zero()), 1);
  EXPECT_EQ(reports(minutes(4)), 0);  // minute 7: not at minute 5
  EXPECT_EQ(reports(minutes(1)), 1);  // minute 8
  h.steps->Fail("report", Error("polm down"));
  h.manager.ReportNow();  // minute 8, fails
  EXPECT_EQ(reports(Duration::zero()), 1);
  EXPECT_EQ(LastError("Got error while syncing policy states"),
            "reporting deployment status by external call: polm down");
  EXPECT_EQ(reports(minutes(5)), 1);  // minute 13, on the old schedule
}

TEST_F(ManagerLoopTest, NetworkUnavailableOnRequestedPullsIsRetriedOnTheBackoffList) {
  // Fails until it is replaced, unlike Fail, which the tests use for a single failure. The pull
  // therefore runs four times: the first request and three retries.
  h.steps->FailAlways("pull", Error(kNetworkDown));
  Start();
  EXPECT_EQ(Drain(), (Calls{"prepare", "pull"}));
  const std::string plain = std::string("syncing policy states by external call. ") + kNetworkDown;
  EXPECT_EQ(LastError("Got error while syncing policy states"), plain);

  const std::vector<std::string> texts = {"5s", "30s", "1m0s"};
  const std::vector<Duration> delays = {seconds(5), seconds(30), seconds(60)};
  // The delays add up to 95 seconds, which is before the first deploy tick at minute 3, so whole
  // step lists can be compared. Checking one second before the delay ends and again at its end
  // pins the retry to its exact time.
  for (std::size_t i = 0; i < delays.size(); ++i) {
    auto retries = RecordsWith(*h.sink, "[manageNetworkUnavailable] Network unavailable.");
    ASSERT_EQ(retries.size(), i + 1);
    EXPECT_EQ(retries.back().value("retry in", ""), texts[i]);
    EXPECT_EQ(retries.back().value("level", ""), "debug");
    EXPECT_EQ(AdvanceAndDrain(delays[i] - seconds(1)), Calls{}) << i;
    EXPECT_EQ(AdvanceAndDrain(seconds(1)), Calls{"pull"}) << i;
  }
  EXPECT_EQ(LastError("Got error while syncing policy states"),
            std::string("syncing policy states by external call. max retries reached for Network Unavailable. ") +
                kNetworkDown);
  EXPECT_EQ(Count("[manageNetworkUnavailable] Network unavailable."), 3u);
  // This passes minute 3, where a deploy tick is due, so just the pulls are counted. Zero shows
  // that no fourth retry was scheduled.
  EXPECT_EQ(Steps(AdvanceAndDrain(minutes(2)), "pull"), 0);

  // A successful requested pull starts the count again.
  h.steps->FailAlways("pull", Error());
  h.manager.TriggerStateSync();
  EXPECT_EQ(Drain(), Calls{"pull"});
  h.steps->Fail("pull", Error(kNetworkDown));
  h.manager.TriggerStateSync();
  EXPECT_EQ(Drain(), Calls{"pull"});
  // Back to the first delay: had the count not been reset, this failure would have reported that
  // the retries were used up.
  EXPECT_EQ(RecordsWith(*h.sink, "[manageNetworkUnavailable] Network unavailable.").back().value("retry in", ""),
            "5s");
  EXPECT_EQ(AdvanceAndDrain(seconds(5)), Calls{"pull"});
}

TEST_F(ManagerLoopTest, NetworkUnavailableOnATimedPullIsOnlyLogged) {
  Start();
  Drain();
  h.steps->Fail("pull", Error(kNetworkDown));
  // Minute 10: the deploy and report ticks of minutes 3 to 9 wait as one tick each.
  EXPECT_EQ(AdvanceAndDrain(minutes(10)), (Calls{"pull", "deploy", "report"}));
  EXPECT_EQ(LastError("Got error while syncing policy states"), std::string("syncing policy states by timer: ") + kNetworkDown);
  EXPECT_EQ(Count("[manageNetworkUnavailable] Network unavailable."), 0u);
  // One minute is longer than the first backoff delay of 5 seconds, so a retry would show up here.
  // The next tick, a deploy, is not due until minute 12.
  EXPECT_EQ(AdvanceAndDrain(minutes(1)), Calls{});
}

class ManagerNoBackoffTest : public ManagerLoopTest {
 protected:
  static ManagerSettings Settings() {
    ManagerSettings s = ManagerHarness::DefaultSettings();
    // With no delays in the list, the first failure already counts as having used up the retries.
    s.syncBackoffIntervals.clear();
    return s;
  }
  ManagerNoBackoffTest() : ManagerLoopTest(Settings()) {}
};

TEST_F(ManagerNoBackoffTest, NetworkUnavailableWithoutBackoffReportsMaxRetriesAndThePullError) {
  h.steps->Fail("pull", Error(kNetworkDown));
  Start();
  Drain();
  EXPECT_EQ(LastError("Got error while syncing policy states"),
            std::string("syncing policy states by external call. max retries reached for Network Unavailable. ") +
                kNetworkDown);
  // A scheduled retry would add a fourth pending timer.
  EXPECT_EQ(h.timers->Pending(), 3u);  // only the three tickers
}

// What the loop does with a step's error, whatever the step.
struct ErrorCase {
  // Becomes part of the test name, so it must be unique and made of letters and digits.
  std::string name;
  std::string error;
  // What the registration lookup answers: true, false, or a failure of the lookup itself.
  Result<bool> registered;
  // Empty when marking is to succeed.
  Error markError;
  // This flag and the next are expectations: whether the lookup is made once or not at all, and
  // whether the mark step runs once or not at all.
  bool asksRegistration;
  bool marks;
  std::vector<std::string> logged;  // error records, in order
};

class ManagerSyncErrorsTest : public ManagerLoopTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ManagerSyncErrorsTest, HandlesTheStepError) {
  const ErrorCase& c = GetParam();
  // Set before the loop starts, so the answer is in place when the deploy error needs it.
  h.registration->Set(c.registered);
  if (c.markError) h.steps->Fail("mark", c.markError);
  Start();
  Drain();
  h.steps->Fail("deploy", Error(c.error));
  Calls calls = AdvanceAndDrain(minutes(3));
  EXPECT_EQ(h.registration->Asked(), c.asksRegistration ? 1 : 0);
  EXPECT_EQ(Steps(calls, "mark"), c.marks ? 1 : 0);
  std::vector<std::string> logged;
  // Reads the records of the whole run, startup included, so the startup steps must not log errors
  // either.
  for (auto& r : testing::Records(*h.sink)) {
    if (r.value("level", "") == "error") logged.push_back(r.value("msg", ""));
  }
  EXPECT_EQ(logged, c.logged);
  // The loop goes on.
  EXPECT_EQ(Steps(AdvanceAndDrain(minutes(3)), "deploy"), 1);
}

// Stands for a lookup that could not be made, as opposed to one that answered no.
const Error kNoAgentCore("dial unix /orvane.sock: connection refused");

// The route text counts when it ends the error, trailing blank allowed. It triggers a lookup: true
// or a failed lookup is logged under its own message, while false marks the policies and logs
// nothing unless marking fails. The tenant case needs a JSON code equal to TenantDeleted, even
// after other text or braces inside strings; a longer code or a mention in a message does not
// count. It marks without a lookup and still logs the general error, after any marking error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerSyncErrorsTest,
    ::testing::Values(
        ErrorCase{"UnknownRouteStillRegistered", "polm: calling: unknown proxy route", true, {}, true, false,
                  {"Got UNKNOWN_ROUTE, but orvane still registered in cloud"}},
        ErrorCase{"UnknownRouteRegistrationUnknown", "x: unknown proxy route ", Fail(kNoAgentCore), {}, true, false,
                  {"Get UNKNOWN_ROUTE, but failed to get installation registration status"}},
        ErrorCase{"UnknownRouteUnregistered", "unknown proxy route", false, {}, true, true, {}},
        ErrorCase{"UnknownRouteUnregisteredMarkFails", "a: unknown proxy route", false, Error("db locked"), true, true,
                  {"Got error while marking all policies for revoke"}},
        ErrorCase{"UnknownRouteNotLast", "unknown proxy route: more", true, {}, false, false,
                  {"Got error while syncing policy states"}},
        ErrorCase{"TenantDeleted", "patch: 410 {\"code\":\"TenantDeleted\"}", true, {}, false, true,
                  {"Got error while syncing policy states"}},
        ErrorCase{"TenantDeletedRecordAmongOthers",
                  "fetching centralized applications: received 500. Response: {\"note\":\"}{\"} "
                  "[{\"domain\":\"polm\",\"code\":\"TenantDeleted\",\"debug\":{\"msg\":\"gone\"}}]",
                  true, {}, false, true, {"Got error while syncing policy states"}},
        ErrorCase{"TenantDeletedMarkFails", "{\"code\":\"TenantDeleted\"}", true, Error("db locked"), false, true,
                  {"Got error while marking all policies for revoke", "Got error while syncing policy states"}},
        ErrorCase{"TenantDeletedOnlyAsText", "received 500. Response: TenantDeleted", true, {}, false, false,
                  {"Got error while syncing policy states"}},
        ErrorCase{"TenantDeletedInALongerCode", "received 500. Response: {\"code\":\"TenantDeletedSoon\"}", true,
                  {}, false, false, {"Got error while syncing policy states"}},
        ErrorCase{"TenantDeletedInAMessage",
                  "received 500. Response: {\"code\":\"Internal\",\"debug\":{\"msg\":\"TenantDeleted\"}}",
                  true, {}, false, false, {"Got error while syncing policy states"}},
        ErrorCase{"Other", "boom", true, {}, false, false, {"Got error while syncing policy states"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The prefix names the step and what started it, timer or external call. A requested pull puts a
// full stop before the error where the others use a colon, so code matching these texts must allow
// for both. The deploy fails at minute 3 and the timed report at minute 5.
TEST_F(ManagerLoopTest, StepErrorsCarryTheirSourceInTheText) {
  Start();
  Drain();
  h.steps->Fail("deploy", Error("unit gone"));
  AdvanceAndDrain(minutes(3));
  EXPECT_EQ(LastError("Got error while syncing policy states"), "deploying policy states: unit gone");
  h.steps->Fail("report", Error("polm gone"));
  AdvanceAndDrain(minutes(2));
  EXPECT_EQ(LastError("Got error while syncing policy states"), "reporting deployment status by timer: polm gone");
  h.steps->Fail("report-app", Error("no such app"));
  h.manager.ReportAppNow("a1");
  Drain();
  EXPECT_EQ(LastError("Got error while syncing policy states"),
            "reporting application status by external call: no such app");
  h.steps->Fail("pull", Error("polm down"));
  h.manager.TriggerStateSync();
  Drain();
  EXPECT_EQ(LastError("Got error while syncing policy states"), "syncing policy states by external call. polm down");
}

TEST_F(ManagerLoopTest, RunNowWithTheAllZeroPolicyRunsNothing) {
  Start();
  Drain();
  // Called on the thread that drives the loop, so it has to return without waiting for the loop to
  // take anything.
  EXPECT_FALSE(h.manager.RunNow("00000000-0000-0000-0000-000000000000", {"c1"}, "t", "running", "", "", ""));
  EXPECT_EQ(Drain(), Calls{});
}

TEST_F(ManagerLoopTest, RequestersThatWaitForTheLoopGiveUpOnceItEnded) {
  Start();
  Drain();
  ctx.Stop();
  EXPECT_EQ(h.manager.LoopStep(false), Manager::StepOutcome::Stopped);
  // Ends the loop's timers too, as the pending count shows. The requests below come from this same
  // thread, with nobody left to take them, so they must return instead of waiting.
  h.manager.EndLoop();
  EXPECT_EQ(h.timers->Pending(), 0u);
  EXPECT_EQ(h.manager.RunNow("p1", {"c1"}, "", "", "", "", "").message(),
            "run request not handled: the synchronization loop has stopped");
  EXPECT_FALSE(h.manager.InvalidateFeatures());
  EXPECT_FALSE(h.manager.UpdateFeatures({{"A"}, {}}));
  EXPECT_EQ(h.steps->Take(), Calls{});
}

TEST_F(ManagerLoopTest, DelayedRepullWaitsForRoomInsteadOfBeingDropped) {
  Start();
  Drain();
  h.manager.RetrySyncAppAfterDelay();
  EXPECT_EQ(Count("Sync Applications delayed to be reexecuted in 2m0s"), 1u);
  EXPECT_EQ(AdvanceAndDrain(minutes(1)), Calls{});
  // Left in the queue on purpose. At minute 2 the delayed pull finds no room, waits, and enters
  // once the first is taken, which gives two pulls; a dropped one would leave a single pull and a
  // skip record.
  h.manager.TriggerStateSync();  // the queue is full when the delay ends
  h.timers->Advance(minutes(1));
  EXPECT_EQ(Drain(), (Calls{"pull", "pull"}));
  EXPECT_EQ(Count("TriggerStateSync skipped because it's scheduled already"), 0u);
}

}  // namespace
}  // namespace plovet::manager
