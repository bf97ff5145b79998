/*
 * Runs `plovetctl sync` in process through CtlMain against a simulated service whose progress is a
 * list of prepared answers. With --wait the command reads the rows, the steps and the push's
 * counts, sends its PUT, polls the steps until pull, push and report have followed one another,
 * then reads rows and counts again. The fixture serves pages_ for the steps and ledgers_ for the
 * counts, and runs actions_ to change the database at a chosen poll. Time is simulated as well:
 * the command's sleep moves the clock it reads. Tests check the exit status, whose bits tell
 * changes from failures, and the printed lines.
 */
#include "ctl/sync_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/test_status_db.h"
#include "orvane/scripted_http_client.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// One step as the last-steps route tells it.
nlohmann::json Step(std::uint64_t start, std::uint64_t end, std::uint64_t failures = 0, const char* error = nullptr) {
  // An end of 0 stands for a step that never ran, hence no runs. The command decides from
  // `failures` and the two sequences: a step counts for the wait when its start is above the end
  // of the step before it.
  return {{"runs", end == 0 ? 0 : 1},
          {"failures", failures},
          {"running", false},
          {"lastRun", nullptr},
          {"lastSuccess", nullptr},
          {"lastDurationSeconds", nullptr},
          {"lastError", error ? nlohmann::json(error) : nlohmann::json()},
          {"lastStartSequence", start},
          {"lastEndSequence", end}};
}

// The deployments route's document: the push's counts and its retries.
std::string Ledger(nlohmann::json counts = nlohmann::json::object(), nlohmann::json retries = nlohmann::json::array(),
                   const char* since = "2027-01-05T00:00:00Z") {
  // Every count is present and zero, so a test names just the ones it is about.
  nlohmann::json all = {{"deployed", 0},      {"deployRefused", 0}, {"deployFailed", 0}, {"revoked", 0},
                        {"revokeRefused", 0}, {"revokeFailed", 0},  {"dropped", 0}};
  // Overwrites the defaults: {"deployed", 4} gives a document with deployed 4 and the other six
  // counts 0.
  for (const auto& [key, value] : counts.items()) all[key] = value;
  return nlohmann::json{{"since", since}, {"counts", all}, {"retries", retries}}.dump();
}

// A retry of the application of `context`; no next attempt when the push gave up.
nlohmann::json Retry(const std::string& context, const char* action, const char* next) {
  // The id must equal the row's id in the applications table, since the command looks up a row's
  // retry by it. The SQL in the tests below builds ids with the same "app-" prefix.
  return {{"applicationId", "app-" + context},
          {"policyType", "policy.firewall"},
          {"policyId", "pol-f"},
          {"contextId", context},
          {"action", action},
          {"attempts", 3},
          {"lastFailure",
           {{"at", "2027-01-05T00:01:00Z"},
            {"httpStatus", 400},
            {"code", "INVALID_RULE"},
            {"message", "port 99999 is out of range"},
            {"error", "deploy error"}}},
          {"nextAttempt", next ? nlohmann::json(next) : nlohmann::json()}};
}

// A service whose loop the test moves on: each poll of the last-steps route answers the next page of
// `pages` (the last one again once all were given) and runs the matching action, if any.
class SyncCommandTest : public ::testing::Test {
 protected:
  // Writes the configuration and installs one handler for the three routes. The handler reads the
  // fixture's members at each request, so a test may set pages_, ledgers_ and the statuses after
  // SetUp.
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("etc"));
    std::ofstream(dir_.File("etc/plovet.yaml"))
        << "unitName: plovet\nport: 8417\nbaseUrl: /api/plovet/v1\ndatabaseFile: " << dir_.File("plovet.db")
        << "\nlog:\n  type: file\n";
    http_->SetHandler([this](const ipc::HttpRequest& request) -> Result<ipc::HttpResponse> {
      ipc::HttpResponse response;
      // The method alone tells the request for a pull from the readings. It takes neither a page
      // nor a ledger, so the counters below count readings only.
      if (request.method == "PUT") {
        EXPECT_EQ(request.url, "http://127.0.0.1:8417/api/plovet/v1/applications/sync");
        response.status = syncStatus_;
        return response;
      }
      if (request.url == "http://127.0.0.1:8417/api/plovet/v1/deployments") {
        response.status = deploymentsStatus_;
        // Moves to the next ledger and stays on the last: with two, readings 0, 1, 2 give ledgers
        // 0, 1, 1. With the single default ledger both readings are equal, which says that the
        // push did nothing.
        response.body = ledgers_[std::min(ledgerReads_++, ledgers_.size() - 1)];
        return response;
      }
      EXPECT_EQ(request.url, "http://127.0.0.1:8417/api/plovet/v1/steps");
      // The same stepping for the pages. pages_ must hold at least one page before a run with
      // --wait, because size() - 1 wraps round on an empty vector.
      const std::size_t at = std::min(polls_++, pages_.size() - 1);
      // Runs before the page is answered, so rows it writes are in the database when the command
      // sees the steps end and reads the applications again. A last page that is repeated runs its
      // action again.
      if (at < actions_.size() && actions_[at]) actions_[at]();
      response.status = 200;
      response.body = pages_[at].dump();
      return response;
    });
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  // False makes every environment variable read as empty, which leaves the installed path as the
  // only default.
  bool configDirSet_ = true;
  // Puts the program name and the command word in front, so callers pass flags only.
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), {"plovetctl", "sync"});
    // Filled by position in the order of CtlContext's fields. The two lambdas for time belong
    // together: sleeping only adds to now_, so a wait of minutes ends at once and a timeout falls
    // on an exact poll.
    CtlContext context{[this](std::string_view key) { return key == "AGENT_UNIT_CFG_DIR" && configDirSet_ ? dir_.File("etc") : ""; },
                       out,
                       err,
                       http_,
                       std::chrono::milliseconds(50),
                       [this] { return now_; },
                       [this](std::chrono::milliseconds d) { now_ += d; },
                       dir_.File("installed/plovet.yaml")};
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }

  // A page: the sequence and the pull, push and report records.
  static nlohmann::json Page(std::uint64_t sequence, nlohmann::json pull, nlohmann::json push, nlohmann::json report) {
    // Keys are the names the command waits for, in its order: pull, push, report. `sequence` is
    // the service's highest number so far; the first page's becomes the mark that a pull must
    // start after.
    return {{"sequence", sequence}, {"steps", {{"pull", pull}, {"push", push}, {"report", report}}}};
  }

  plovet::testing::TempDir dir_;
  std::shared_ptr<plovet::testing::ScriptedHttpClient> http_ = std::make_shared<plovet::testing::ScriptedHttpClient>();
  // Declared after dir_, whose path it needs at construction. The database therefore exists in
  // every test, even one that adds no rows.
  testing::FakeStatusDb db_{dir_.File("plovet.db")};
  // Not reset between runs in one test. That does no harm, as the command takes its deadline
  // relative to the time at its start.
  std::chrono::steady_clock::time_point now_{};
  int syncStatus_ = 204;
  std::vector<nlohmann::json> pages_;
  // Parallel to pages_ by index; an empty function, or an index past the end, means nothing
  // happens at that poll. Index 0 is the reading before the request.
  std::vector<std::function<void()>> actions_;
  std::size_t polls_ = 0;
  // The deployments route: the first reading is before the request, the next after the report.
  std::vector<std::string> ledgers_ = {Ledger()};
  std::size_t ledgerReads_ = 0;
  int deploymentsStatus_ = 200;
};

// Only steps in sequence after the request count. The mark starts at 10. Page 12 has a push at 11
// but a pull still at 9, so the wait stays on the pull. Page 14 has a pull starting at 13, which
// moves the mark to its end, 14; the push at 11 is now too old. Page 18 has a push at 15, then a
// report at 17 above the push's end, 16, and the wait ends.
TEST_F(SyncCommandTest, WaitsForAPullThenAPushThenAReportAfterTheRequest) {
  db_.Add("ctx-1", "pol-a", "policy.backup", model::ApplicationStatus::Completed);
  pages_ = {
      Page(10, Step(9, 10), Step(7, 8), Step(5, 6)),     // before the request
      Page(12, Step(9, 10), Step(11, 12), Step(5, 6)),   // a push, but no pull yet after the request
      Page(14, Step(13, 14), Step(11, 12), Step(5, 6)),  // the pull
      Page(18, Step(13, 14), Step(15, 16), Step(17, 18)),
  };
  // The rows appear with the fourth page, the one that ends the wait, so they are missing from the
  // first reading of the applications and present in the second.
  actions_ = {nullptr, nullptr, nullptr, [this] {
                db_.Add("ctx-2", "pol-a", "policy.backup", model::ApplicationStatus::Completed);
                db_.Add("ctx-3", "pol-f", "policy.firewall", model::ApplicationStatus::CompletedWithError, false,
                        std::pair{"ErrPolicyRejected", "no"});
              }};
  // Only differences count: 5 - 4 gives 1 deployed and 1 - 0 gives 1 refused. The four earlier
  // deployments are not this wait's.
  ledgers_ = {Ledger({{"deployed", 4}}), Ledger({{"deployed", 5}, {"deployRefused", 1}})};
  Outcome got = Run({"--wait", "-config", dir_.File("etc/plovet.yaml")});
  // Bit 2 for the deployment and bit 4 for the refusal, 6 together.
  EXPECT_EQ(got.status, kSyncChanges | kSyncFailures) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_THAT(got.out, HasSubstr("added    policy.backup  pol-a  ctx-2  completed\n"));
  // ctx-3 is new too, but an application that is not applied is printed as failed and not as
  // added. No retry is known for it, so the reason is its stored deployment error.
  EXPECT_THAT(got.out,
              HasSubstr("failed   policy.firewall  pol-f  ctx-3  completed_with_error  ErrPolicyRejected: no\n"));
  EXPECT_THAT(got.out, HasSubstr("1 deployed, 0 revoked, 0 dropped, 1 refused, 0 failed; 1 not applied, 0 failed "
                                 "steps; pull, push and report ran in "));
  // One reading before the request and three in the loop.
  EXPECT_EQ(polls_, 4u);
  EXPECT_EQ(ledgerReads_, 2u) << "once before the request, once after the report";
}

// The pull's failures go from 0 to 1 between the first page and the last, and that alone sets bit
// 4: nothing was deployed or refused. The steps still follow one another (7 after 6, 9 after 8, 11
// after 10), so a failed step ends its part of the wait like any other.
TEST_F(SyncCommandTest, AStepThatFailedDuringTheWaitIsAFailure) {
  pages_ = {
      Page(6, Step(1, 2), Step(3, 4), Step(5, 6)),
      Page(12, Step(7, 8, 1, "POLM said 500"), Step(9, 10), Step(11, 12)),
  };
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said 500\n"));
}

// The sequence falls from 40 to 6, which a running service's numbers cannot do. The command then
// starts the chain from 0, so the pull at 1, push at 3 and report at 5 all count. It also forgets
// the first reading's 2 failures, so the new pull's 1 failure is reported as 1.
TEST_F(SyncCommandTest, AServiceThatStartsAgainDuringTheWaitIsFollowedFromItsNewStart) {
  pages_ = {
      Page(40, Step(35, 36, 2), Step(37, 38), Step(39, 40)),
      Page(6, Step(1, 2, 1, "POLM said 500"), Step(3, 4), Step(5, 6)),  // numbers below the first reading
  };
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said 500\n"));
}

// A service that started again and already numbered more steps than the first reading is known by
// its counts: fewer failures than before are those of the new start, never a count that wrapped.
TEST_F(SyncCommandTest, FailuresOfANewStartThatOutnumberedTheFirstReadingAreItsOwn) {
  // The sequence rises from 6 to 12, so the numbers alone look like one service that kept running,
  // while the pull's failures fall from 3 to 1.
  pages_ = {
      Page(6, Step(1, 2, 3), Step(3, 4), Step(5, 6)),
      Page(12, Step(7, 8, 1, "POLM said 500"), Step(9, 10), Step(11, 12)),
  };
  // The later `since` is what tells of the new start. The failures are then counted from zero,
  // giving 1; an unsigned 1 - 3 would be a huge number.
  ledgers_ = {Ledger(), Ledger({}, nlohmann::json::array(), "2027-01-05T00:09:00Z")};
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said 500\n"));
  EXPECT_THAT(got.out, HasSubstr("; 0 not applied, 1 failed steps;"));
}

TEST_F(SyncCommandTest, WhatEndsWithoutAnAnswerIsStatusOneWithAReason) {
  pages_ = {Page(6, Step(1, 2), Step(3, 4), Step(5, 6))};  // nothing ever runs
  // The pull's start, 1, never passes the mark, 6. With a poll each 250 ms the simulated clock
  // reaches 2 s after eight sleeps; the steps are read once more there, and only then does the
  // command give up, naming the step it was waiting for.
  Outcome timedOut = Run({"--wait", "--timeout", "2s"});
  EXPECT_EQ(timedOut.status, kSyncNotDone);
  EXPECT_EQ(timedOut.err, "plovetctl: timed out after 2s waiting for the pull\n");
  EXPECT_EQ(timedOut.out, "");

  // The refusal now comes from the PUT itself, so the command ends before its polling loop and the
  // default timeout of 10 minutes plays no part.
  syncStatus_ = 503;
  Outcome unregistered = Run({"--wait"});
  EXPECT_EQ(unregistered.status, kSyncNotDone);
  EXPECT_THAT(unregistered.err, HasSubstr("answered 503: the service waits for the agent's registration"));

  // Flag errors are 1 too: 2 would say that changes were applied.
  EXPECT_EQ(Run({"--bogus"}).status, kSyncNotDone);
  // Zero is refused as well as text that is no duration. The check comes before the configuration
  // is read and applies without --wait too.
  Outcome badTimeout = Run({"--timeout", "0s"});
  EXPECT_EQ(badTimeout.status, kSyncNotDone);
  EXPECT_THAT(badTimeout.err, HasSubstr("invalid --timeout 0s"));
}

TEST_F(SyncCommandTest, WithoutTheFlagAndTheVariableTheInstalledConfigurationIsRead) {
  configDirSet_ = false;
  const std::string installed = dir_.File("installed/plovet.yaml");
  // Nothing exists at the installed path, so the error naming it shows which file was chosen. The
  // command stops there, before any request.
  Outcome got = Run({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "plovetctl: reading configuration " + installed + ": Config file \"" + installed + "\" not found\n");
  EXPECT_THAT(Run({"-h"}).err, HasSubstr("else " + installed + ")"));
}

// The exit status follows what the push did between the request and the end of the waited report
// (its counts) and what is not applied at the end, never the statuses of the rows alone.
TEST_F(SyncCommandTest, TheExitStatusComesFromWhatThePushDidAndWhatIsNotApplied) {
  using S = model::ApplicationStatus;
  // Changes only the status column of a row, as the service does while it works on an application.
  // ASSERT_FALSE leaves just this lambda: after a failed statement the case goes on, though the
  // test is marked as failed.
  auto setStatus = [this](const std::string& context, S status) {
    ASSERT_FALSE(db_.Exec("UPDATE applications SET status = " + std::to_string(static_cast<int>(status)) +
                          " WHERE id = 'app-" + context + "'"));
  };
  // Removes the row, which the command sees as a revocation when it compares the two readings.
  auto drop = [this](const std::string& context) {
    ASSERT_FALSE(db_.Exec("DELETE FROM applications WHERE id = 'app-" + context + "'"));
  };
  // One wait: the rows before it, what happens to them during it, and the push's document at both
  // ends. Rows and counts are set separately, so a case can make them disagree and show which one
  // the exit status follows.
  struct Case {
    std::string name;
    std::function<void()> before;  // the rows before the request
    std::function<void()> during;  // what the waited steps leave in the database
    std::string ledgerBefore, ledgerAfter;
    int want;
    std::vector<std::string> lines;     // printed
    std::vector<std::string> notLines;  // not printed
  };
  nlohmann::json refusedRetry = nlohmann::json::array({Retry("fw", "deploy", "2027-01-05T00:02:00Z")});
  // Changes how the next attempt is worded: the expected line says "the next pull, not before" the
  // time, where a retry without this field shows the time alone.
  refusedRetry[0]["afterPull"] = true;
  // The cases go from no change, through deployments and refusals, to revocations and a new start.
  // Two use the same ledger before and after with a retry in it: no count moves, yet the
  // application is still not applied at the end, so the result is kSyncFailures and not
  // kSyncNoChanges.
  const std::vector<Case> cases = {
      {"nothing happened", [&] { db_.Add("ok", "pol-a", "policy.backup", S::Completed, true); }, nullptr, Ledger(),
       Ledger(), kSyncNoChanges, {"0 deployed, 0 revoked, 0 dropped, 0 refused, 0 failed; 0 not applied"}, {}},
      {"a deployment", nullptr, [&] { db_.Add("new", "pol-a", "policy.backup", S::Deployed, true); },
       Ledger({{"deployed", 2}}), Ledger({{"deployed", 3}}), kSyncChanges, {"added    policy.backup  pol-a  new  deployed\n"},
       {}},
      {"a refusal during the wait", nullptr, [&] { db_.Add("fw", "pol-f", "policy.firewall", S::Error); }, Ledger(),
       Ledger({{"deployRefused", 1}}, refusedRetry), kSyncFailures,
       {"failed   policy.firewall  pol-f  fw  error  deploy 400 INVALID_RULE: port 99999 is out of range (next "
        "attempt the next pull, not before 2027-01-05T00:02:00Z)\n"},
       {"added"}},
      {"a refusal beside a deployment", nullptr,
       [&] {
         // Both rows are new, but only one was deployed. The refused one gives bit 4 and the other
         // bit 2, so neither result hides the other.
         db_.Add("fw", "pol-f", "policy.firewall", S::Error);
         db_.Add("new", "pol-a", "policy.backup", S::Deployed, true);
       },
       Ledger(), Ledger({{"deployRefused", 1}, {"deployed", 1}}, refusedRetry), kSyncChanges | kSyncFailures,
       {"1 deployed, 0 revoked, 0 dropped, 1 refused, 0 failed; 1 not applied"}, {}},
      {"still refused at the end, its next attempt not due yet",
       [&] { db_.Add("fw", "pol-f", "policy.firewall", S::ToUpdate); }, nullptr, Ledger({}, refusedRetry),
       Ledger({}, refusedRetry), kSyncFailures, {"0 refused, 0 failed; 1 not applied"}, {}},
      {"the status churn of a failing application is no change",
       [&] { db_.Add("fw", "pol-f", "policy.firewall", S::CompletedWithError); },
       [&] { setStatus("fw", S::ToUpdate); }, Ledger({{"deployRefused", 1}}, refusedRetry),
       Ledger({{"deployRefused", 1}}, refusedRetry), kSyncFailures, {"failed   policy.firewall  pol-f  fw  to_update"},
       {"updated", "added"}},
      {"a stored failure that the push does not retry",
       [&] { db_.Add("dep", "pol-d", "policy.vpn", S::CompletedWithError, false, std::pair{"ErrDependencySync", "no"}); },
       nullptr, Ledger(), Ledger(), kSyncFailures,
       {"failed   policy.vpn  pol-d  dep  completed_with_error  ErrDependencySync: no\n"}, {}},
      {"a revocation", [&] { db_.Add("old", "pol-a", "policy.backup", S::ToDelete, true); }, [&] { drop("old"); },
       Ledger(), Ledger({{"revoked", 1}}), kSyncChanges, {"revoked  policy.backup  pol-a  old  to_delete\n"}, {}},
      {"a revocation given up after its last failure", [&] { db_.Add("fw", "pol-f", "policy.firewall", S::ToDelete, true); },
       [&] { drop("fw"); }, Ledger({{"revokeFailed", 4}}),
       Ledger({{"revokeFailed", 5}}, nlohmann::json::array({Retry("fw", "revoke", nullptr)})), kSyncFailures,
       {"failed   policy.firewall  pol-f  fw  to_delete  revoke 400 INVALID_RULE: port 99999 is out of range (gave up)\n"},
       {"revoked  "}},
      {"a service that started again counts from its new start", nullptr,
       [&] { db_.Add("new", "pol-a", "policy.backup", S::Deployed, true); }, Ledger({{"deployed", 7}}),
       Ledger({{"deployed", 1}}, nlohmann::json::array(), "2027-01-05T00:09:00Z"), kSyncChanges, {"1 deployed"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so rows left by the case before would show up in both
    // readings. The policies are cleared along with the applications.
    ASSERT_FALSE(db_.Exec("DELETE FROM applications; DELETE FROM policies;"));
    // Calling an empty std::function throws, and several cases have nothing to prepare.
    if (c.before) c.before();
    // The second page completes the chain in one poll: pull 7 after 6, push 9 after 8, report 11
    // after 10. Every case thus has exactly one moment, that poll, for its changes.
    pages_ = {Page(6, Step(1, 2), Step(3, 4), Step(5, 6)), Page(12, Step(7, 8), Step(9, 10), Step(11, 12))};
    actions_ = {nullptr, c.during};
    // Without this reset the next case's first reading would already be the second page. Its
    // sequence, 12, would become the mark, no step would start after it, and the wait would time
    // out.
    polls_ = 0;
    ledgers_ = {c.ledgerBefore, c.ledgerAfter};
    // The same for the counts: otherwise both readings would give ledgerAfter and their difference
    // would be zero.
    ledgerReads_ = 0;
    Outcome got = Run({"--wait"});
    EXPECT_EQ(got.status, c.want) << got.out << got.err;
    for (const std::string& line : c.lines) EXPECT_THAT(got.out, HasSubstr(line));
    // The texts must not match the summary line, which always has the words "revoked," and
    // "failed;". That is why the case of a revocation given up looks for "revoked" with two spaces
    // after it, as in a change line.
    for (const std::string& line : c.notLines) EXPECT_THAT(got.out, Not(HasSubstr(line)));
  }
}

// A unit's answer and a step's error are outside texts: printed, they may neither drive the
// operator's terminal nor break the one-line-per-application output.
TEST_F(SyncCommandTest, OutsideTextsReachTheTerminalWithoutTheirControls) {
  db_.Add("fw", "pol-f", "policy.firewall", model::ApplicationStatus::ToUpdate);
  nlohmann::json retry = Retry("fw", "deploy", "2027-01-05T00:02:00Z");
  // The start of a terminal sequence that clears the screen, placed in the unit's error code.
  retry["lastFailure"]["code"] = "BAD\x1b[2J";
  // A line end, a title sequence closed by a bell, the C1 control U+009B in UTF-8 and the
  // right-to-left override U+202E. The literal is split because a hex escape takes all hex digits
  // that follow: unsplit, "31" and the "e" of "end" would become part of the escapes before them.
  retry["lastFailure"]["message"] = "port\nout of range\x1b]0;owned\x07 \xc2\x9b" "31m\xe2\x80\xae" "end";
  ledgers_ = {Ledger(), Ledger({{"deployRefused", 1}}, nlohmann::json::array({retry}))};
  pages_ = {Page(6, Step(1, 2), Step(3, 4), Step(5, 6)),
            Page(12, Step(7, 8, 1, "POLM said \x1b[31m500\r"), Step(9, 10), Step(11, 12))};
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("failed   policy.firewall  pol-f  fw  to_update  deploy 400 BAD\\x1b[2J: port out of range"
                                 "\\x1b]0;owned\\a \\u009b31m\\u202eend (next attempt 2027-01-05T00:02:00Z)\n"));
  // A step's error goes through the same treatment; the trailing carriage return becomes the space
  // before the line end.
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said \\x1b[31m500 \n"));
  // Looks for the raw bytes anywhere in the output, beyond the two lines matched above. The line
  // feed is not in the list, since the output itself needs it.
  for (const char* control : {"\x1b", "\x07", "\r", "\xc2\x9b", "\xe2\x80\xae"}) {
    EXPECT_THAT(got.out, Not(HasSubstr(control))) << ::testing::PrintToString(std::string(control));
  }
}

TEST_F(SyncCommandTest, WithoutTheRetryStateTheWaitIsNotDone) {
  pages_ = {Page(6, Step(1, 2), Step(3, 4), Step(5, 6))};
  // The counts are read before the PUT, so a user who may not see them gets status 1 without a
  // pull having been requested.
  deploymentsStatus_ = 403;
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncNotDone);
  EXPECT_THAT(got.err, HasSubstr("deployments answered 403: this user may not read the service's retry state"));
  // A service of an older version, still running after an upgrade, has no such route.
  deploymentsStatus_ = 404;
  got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncNotDone);
  EXPECT_THAT(got.err, HasSubstr("deployments answered 404: the running service does not tell its retry state (a "
                                 "version older than plovetctl's; restart it)"));
  // Status 1 goes with an empty standard output: neither change lines nor a summary are printed
  // for a wait that did not take place.
  EXPECT_EQ(got.out, "");
}

// Without --wait the command neither reads the database nor polls, which is why this test sets no
// pages. Status 0 here says only that the service took the request, not that nothing changed.
TEST_F(SyncCommandTest, WithoutWaitOnlyAsks) {
  Outcome got = Run({});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "pull requested\n");
  // Exactly one request: a reading of the steps or the counts would add to it.
  ASSERT_EQ(http_->Requests().size(), 1u);
  EXPECT_EQ(http_->Requests()[0].method, "PUT");
}

}  // namespace
}  // namespace plovet::ctl
