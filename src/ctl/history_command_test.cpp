/*
 * Tests the history command through CtlMain against a real history file in a temporary directory.
 * The fixture writes a configuration, Write stores events in the file beside the configured
 * database, and Run captures the status and both streams. The clock is fixed at kMidnight and
 * events are placed by subtracting milliseconds from it, so printed times and --since bounds are
 * exact.
 */
#include "ctl/history_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "history/history_file.h"
#include "orvane/scripted_http_client.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using ::testing::StartsWith;

// 2027-01-05T00:00:00Z in milliseconds.
constexpr int64_t kMidnight = 1'799'107'200'000;

// An event with every field filled, for the columns and JSON keys that StepFailed leaves unset.
history::Event Refusal(int64_t timeMs, std::string policyId) {
  history::Event e;
  e.timeMs = timeMs;
  e.step = "push";
  e.kind = "deploy_refused";
  // Must come before `policyId` is moved from below.
  e.applicationId = "app-" + policyId;
  e.policyType = "policy.demo.firewall";
  e.policyId = std::move(policyId);
  e.contextId = "machine-1";
  e.sequenceId = 1;
  e.status = "error";
  e.httpStatus = 400;
  e.code = "INVALID_RULE";
  e.message = "port 99999 is out of range";
  return e;
}

// Sets only the time, step, kind and message. The other columns must print as "-" in the table,
// and the HTTP status as null in JSON.
history::Event StepFailed(int64_t timeMs) {
  history::Event e;
  e.timeMs = timeMs;
  e.step = "pull";
  e.kind = "step_failed";
  e.message = "fetching centralized applications: got 503";
  return e;
}

// Each test gets its own directory with a configuration but no history; that file appears only
// once Write is called.
class HistoryCommandTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  HistoryCommandTest() {
    std::filesystem::create_directories(dir_.File("etc"));
    // The database itself is never created. Its path matters only because the history is looked
    // for beside it: "plovet.db" leads to "plovet-history.db".
    std::ofstream(dir_.File("etc/plovet.yaml")) << "unitName: plovet\ndatabaseFile: " << dir_.File("plovet.db") << "\n";
  }
  void Write(std::vector<history::Event> events) {
    // The writer is local, so it is destroyed before Run opens the same file read-only.
    history::HistoryFile file(dir_.File("plovet-history.db"), storage::sql::OpenMode::ReadWrite);
    // Append returns an error on failure, so a false result means the events were stored.
    ASSERT_FALSE(file.Append(events, {0, Duration::zero()}, kMidnight));
  }
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), {"plovetctl", "history"});
    // The configuration directory comes from this variable, so the tests need no --config; every
    // other name gets the same empty answer.
    CtlContext context{[this](std::string_view key) { return key == "AGENT_UNIT_CFG_DIR" ? dir_.File("etc") : ""; },
                       out, err, std::make_shared<plovet::testing::ScriptedHttpClient>()};
    context.busyTimeout = std::chrono::milliseconds(50);
    // Fixes "now" at kMidnight, which puts the bound of "--since 1h" at 23:00:00 the day before.
    context.wallNow = [] { return SystemTime{} + std::chrono::milliseconds(kMidnight); };
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }

  plovet::testing::TempDir dir_;
};

TEST_F(HistoryCommandTest, PrintsTheEventsNewestLast) {
  Write({StepFailed(kMidnight - 7'200'000), Refusal(kMidnight - 1'500, "pol-firewall")});
  Outcome got = Run({});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out,
            "TIME                      STEP  EVENT           POLICY TYPE           POLICY ID     CONTEXT    SEQ  STATUS  DETAIL\n"
            "2027-01-04T22:00:00.000Z  pull  step_failed     -                     -             -          -    -       "
            "fetching centralized applications: got 503\n"
            "2027-01-04T23:59:58.500Z  push  deploy_refused  policy.demo.firewall  pol-firewall  machine-1  1    error   "
            "400 INVALID_RULE: port 99999 is out of range\n"
            "2 events\n");
}

// What a unit or a step said reaches the operator's terminal: line breaks as blanks, every other
// control character (C1 ones too) and stray byte escaped, in the table and in the usage errors alike.
TEST_F(HistoryCommandTest, ControlCharactersReachTheTerminalEscaped) {
  history::Event hostile = Refusal(kMidnight - 1'000, "pol\x1b[8m");
  hostile.code = "BAD\rX";
  // The literal is split after \x9b because a hex escape takes every hex digit that follows and
  // would swallow the "1". That lone byte is not valid UTF-8, unlike the encoded U+009B before it,
  // so both kinds are covered.
  hostile.message = "\x1b]0;owned\a\u009b2J\x9b" "1m\nnext\x7f";
  Write({hostile});
  Outcome got = Run({});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_THAT(got.out, ::testing::HasSubstr("  pol\\x1b[8m  "));
  EXPECT_THAT(got.out, ::testing::HasSubstr("400 BAD X: \\x1b]0;owned\\a\\u009b2J\\x9b1m next\\x7f\n"));
  // The cast matters where `char` is signed: a byte of 0x80 or above would otherwise be negative
  // and count as below 0x20.
  for (char c : got.out) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
  EXPECT_EQ(got.out.find("\u009b"), std::string::npos);

  // The JSON form keeps the texts as they were, with the C1 controls written as escapes.
  Outcome json = Run({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.find("\u009b"), std::string::npos);
  EXPECT_EQ(json.out.find('\x7f'), std::string::npos);
  // Parsing gives back the original control characters. Only the stray byte differs: it cannot
  // stand in JSON and comes back as U+FFFD.
  EXPECT_EQ(nlohmann::json::parse(json.out)["events"][0]["message"], "\x1b]0;owned\a\u009b2J\ufffd1m\nnext\x7f");

  // The refused value is echoed in the error, so it needs the same escaping as the table.
  Outcome usage = Run({"--since", "\x1b[2J\u009b"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, StartsWith("plovetctl history: --since must be a positive duration (such as 2h) or an RFC "
                                    "3339 time, got \"\\x1b[2J\\u009b\"\n"));
}

TEST_F(HistoryCommandTest, FlagsChooseTheEventsAndJsonKeepsEveryField) {
  // The four events fall at 22:00:00, 23:10:00 (3,000,000 ms is 50 minutes), 23:59:58 and
  // 23:59:59.
  Write({StepFailed(kMidnight - 7'200'000), Refusal(kMidnight - 3'000'000, "a"), Refusal(kMidnight - 2'000, "b"),
         Refusal(kMidnight - 1'000, "a")});
  // The time stands for the event, since all four times differ.
  auto idsOf = [](const std::string& json) {
    std::vector<std::string> ids;
    const nlohmann::json doc = nlohmann::json::parse(json);
    for (const auto& e : doc["events"]) ids.push_back(e["time"].get<std::string>());
    return ids;
  };
  // The limit keeps the newest events but still prints them oldest first. The last case shows that
  // the lower bound is inclusive: the event at exactly 23:59:58 stays.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> times;
  } cases[] = {
      {"all", {"--json"}, {"2027-01-04T22:00:00.000Z", "2027-01-04T23:10:00.000Z", "2027-01-04T23:59:58.000Z",
                          "2027-01-04T23:59:59.000Z"}},
      {"the newest two", {"--json", "--limit", "2"}, {"2027-01-04T23:59:58.000Z", "2027-01-04T23:59:59.000Z"}},
      {"one policy", {"--json", "--policy=a"}, {"2027-01-04T23:10:00.000Z", "2027-01-04T23:59:59.000Z"}},
      {"the last hour", {"--json", "--since", "1h"}, {"2027-01-04T23:10:00.000Z", "2027-01-04T23:59:58.000Z",
                                                     "2027-01-04T23:59:59.000Z"}},
      {"since a time", {"--json", "--since", "2027-01-04T23:59:58Z"}, {"2027-01-04T23:59:58.000Z",
                                                                       "2027-01-04T23:59:59.000Z"}},
  };
  for (const Case& c : cases) {
    Outcome got = Run(c.args);
    // Stops the test on a failed run, before its output is parsed as JSON.
    ASSERT_EQ(got.status, 0) << c.name << ": " << got.err;
    EXPECT_EQ(idsOf(got.out), c.times) << c.name;
  }

  // The ordered type keeps the keys as the document has them; the plain one would sort them by
  // name and hide a change of order.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(Run({"--json", "--limit", "0"}).out);
  EXPECT_EQ(doc["history"], dir_.File("plovet-history.db"));
  std::vector<std::string> keys;
  // Taken from the step failure, the event with the most unset fields, so this also shows that
  // unset fields keep their keys.
  for (const auto& [key, value] : doc["events"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "step", "event", "applicationId", "policyType", "policyId",
                                            "contextId", "sequenceId", "status", "httpStatus", "code", "message"}));
  EXPECT_TRUE(doc["events"][0]["httpStatus"].is_null());
  EXPECT_EQ(doc["events"][1]["httpStatus"], 400);
  EXPECT_EQ(doc["events"][1]["code"], "INVALID_RULE");
}

// Each failure must leave the output stream empty and explain itself on the error stream, with
// status 1 for an unreadable history and 2 for wrong usage.
TEST_F(HistoryCommandTest, ErrorsSayWhyInOneLine) {
  const std::string file = dir_.File("plovet-history.db");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"no history yet", {}, 1, "plovetctl: reading history " + file + ": unable to open database file: no such file or directory\n"},
      {"bad limit", {"--limit", "-1"}, 2, "plovetctl history: --limit must be a count of events (0 for all), got \"-1\"\n"},
      {"bad since", {"--since", "yesterday"}, 2,
       "plovetctl history: --since must be a positive duration (such as 2h) or an RFC 3339 time, got \"yesterday\"\n"},
      {"stray argument", {"firewall"}, 2, "plovetctl history: unexpected argument \"firewall\"\n"},
      {"unknown flag", {"--verbose"}, 2, "flag provided but not defined: -verbose"},
  };
  for (const Case& c : cases) {
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.out, "") << c.name;
    // Only the start is compared, because usage errors print the usage text after the reason.
    EXPECT_THAT(got.err, StartsWith(c.err)) << c.name;
  }
  // The first case tried to read the missing file, so this would catch a reader that creates it.
  EXPECT_FALSE(std::filesystem::exists(file)) << "the reader never creates the history";
}

}  // namespace
}  // namespace plovet::ctl
