/*
 * Checks the text and the JSON that the status renderers make from Status values built by hand, so
 * no service, database or clock takes part. The tests of a filled view start from one sample of
 * three applications and then change the service state, the last steps or the push state. Some
 * compare the whole table, which also fixes column widths and blank lines, and others look for
 * fragments. The JSON is parsed back into the ordered type, so the order of the keys can be
 * checked too.
 */
#include "ctl/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace plovet::ctl {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// The three rows differ on purpose: a plain one, one whose error text holds a line break and an
// escape character, and one with a next run time. Last steps and push state stay unset, so a test
// that needs them must add them.
Status Sample() {
  Status s;
  s.configPath = "/etc/plovet/plovet.yaml";
  s.databasePath = "/var/lib/plovet/plovet.db";
  s.service = ServiceCheck{"http://127.0.0.1:8080/api/plovet/v1/healthz", ServiceState::Up, ""};
  s.applications = {
      {"app-1", "policy.backup", "pol-1", "ctx-1", 8, "completed", true, std::nullopt, std::nullopt},
      {"app-2", "policy.firewall", "pol-2", "ctx-2", 7, "error", false,
       DeploymentErrorView{"UNIT_REJECTED", "bad\nrule\x1b[31m"}, std::nullopt},
      {"app-3", "policy.scan", "pol-3", "ctx-3", 6, "deployed", true, std::nullopt, "2026-12-16T02:00:00Z"},
  };
  return s;
}

// A column is as wide as its widest cell plus two blanks: "policy.firewall" has 15 characters, so
// the second column starts after 17. The counts follow the status numbers and not the rows:
// deployed is 6, error 7 and completed 8. In the error cell the line break becomes a blank and the
// escape character becomes visible text.
TEST(RenderTest, TableHasOneAlignedRowPerApplicationAndTheCountsThatOccur) {
  EXPECT_EQ(RenderTable(Sample()),
            "service   up (http://127.0.0.1:8080/api/plovet/v1/healthz)\n"
            "config    /etc/plovet/plovet.yaml\n"
            "database  /var/lib/plovet/plovet.db\n"
            "\n"
            "POLICY TYPE      POLICY ID  CONTEXT  STATUS     EVER DEPLOYED  NEXT RUN              ERROR\n"
            "policy.backup    pol-1      ctx-1    completed  yes            -                     -\n"
            "policy.firewall  pol-2      ctx-2    error      no             -                     UNIT_REJECTED: bad rule\\x1b[31m\n"
            "policy.scan      pol-3      ctx-3    deployed   yes            2026-12-16T02:00:00Z  -\n"
            "\n"
            "deployed   1\n"
            "error      1\n"
            "completed  1\n"
            "total      3\n");
}

// With no applications the heading row stays and the counts shrink to the total. The URL is empty
// here, so the service line shows only the state and its reason.
TEST(RenderTest, TableSaysWhyTheServiceStateIsNotUpAndCountsNothingWhenEmpty) {
  Status s;
  s.configPath = "/c.yaml";
  s.databasePath = "/d.db";
  s.service = ServiceCheck{"", ServiceState::Unknown, "the configured port is 0"};
  EXPECT_EQ(RenderTable(s),
            "service   unknown: the configured port is 0\n"
            "config    /c.yaml\n"
            "database  /d.db\n"
            "\n"
            "POLICY TYPE  POLICY ID  CONTEXT  STATUS  EVER DEPLOYED  NEXT RUN  ERROR\n"
            "\n"
            "total  0\n");
}

TEST(RenderTest, JsonKeepsEveryKeyInItsPlace) {
  Status s = Sample();
  s.service = ServiceCheck{"http://127.0.0.1:8080/api/plovet/v1/healthz", ServiceState::Down, "connection refused"};
  // The byte 0xff cannot occur in UTF-8, and nlohmann's dump throws on such a text under its
  // default error handling. The repaired id must come back as "pol-" followed by U+FFFD.
  s.applications[0].policyId = "pol-\xff";  // not UTF-8
  const std::string text = RenderJson(s);
  // The ordered type keeps the keys as they stand in the text; the default nlohmann type would
  // sort them and hide a change of order.
  Json doc = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "database", "service", "applications", "counts", "total",
                                            "lastSteps", "push", "pushDetail"}));
  EXPECT_TRUE(doc["lastSteps"].is_null());  // the service is down
  EXPECT_TRUE(doc["push"].is_null());
  EXPECT_EQ(doc["pushDetail"], "");
  // Objects of the ordered type compare as sequences of pairs, so the key order in the expected
  // text counts as well as the values.
  EXPECT_EQ(doc["service"], Json::parse(R"({"state":"down","url":"http://127.0.0.1:8080/api/plovet/v1/healthz",
                                           "detail":"connection refused"})"));
  ASSERT_EQ(doc["applications"].size(), 3u);
  EXPECT_EQ(doc["applications"][0], Json::parse(R"({"id":"app-1","policyType":"policy.backup","policyId":"pol-\ufffd",
      "contextId":"ctx-1","status":"completed","statusCode":8,"everDeployed":true,"deploymentError":null,
      "nextRunTime":null,"retry":null})"));
  EXPECT_EQ(doc["applications"][1]["deploymentError"],
            Json::parse(R"({"code":"UNIT_REJECTED","message":"bad\nrule\u001b[31m"})"));
  EXPECT_EQ(doc["applications"][2]["nextRunTime"], "2026-12-16T02:00:00Z");
  // Thirteen named statuses, numbered 0 to 12, and "unknown" make 14.
  EXPECT_EQ(doc["counts"].size(), 14u) << "every status, with zeros, and unknown";
  EXPECT_EQ(doc["counts"].begin().key(), "to_add");
  EXPECT_EQ(doc["counts"]["completed"], 1);
  EXPECT_EQ(doc["counts"]["to_add"], 0);
  EXPECT_EQ(doc["counts"]["unknown"], 0);
  EXPECT_EQ(doc["total"], 3);
}

TEST(RenderTest, StatusesTheServiceDoesNotUseCountAsUnknown) {
  // Both rows keep the default status code 0 and set only the name. Counting by code would put
  // them both under "to_add", so this shows that the name decides.
  std::vector<ApplicationRow> rows(2);
  rows[0].status = "unknown";
  rows[1].status = "deployed";
  auto counts = CountByStatus(rows);
  ASSERT_EQ(counts.size(), StatusNames().size());
  EXPECT_EQ(counts.back(), (std::pair<std::string, int>{"unknown", 1}));
  // The position equals the status number: deployed is 6 in the sample too.
  EXPECT_EQ(counts[6], (std::pair<std::string, int>{"deployed", 1}));
  EXPECT_EQ(StatusNames()[12], "completed_with_error");
}

TEST(RenderTest, LastStepsOfTheServiceInTheTableAndUnderFixedKeys) {
  Status s = Sample();
  LastSteps steps;
  // The values fill LastStep in the order of its fields: runs, failures, running, last run, last
  // success, duration and error. The table prints durations with three decimals, so 1.25 shows as
  // 1.250s and 0.0125 as 0.013s.
  steps.steps["pull"] = LastStep{3, 1, false, "2027-01-02T20:00:05Z", "2027-01-02T19:55:00Z", 1.25, "polm said\nno"};
  steps.steps["push"] = LastStep{7, 0, false, "2027-01-02T20:00:06Z", "2027-01-02T20:00:06Z", 0.0125, std::nullopt};
  // The report step has no entry, yet it must get a row of "never" and a JSON object with nulls
  // and zero counts.
  s.lastSteps = steps;  // no report yet

  const std::string table = RenderTable(s);
  EXPECT_THAT(table, HasSubstr("STEP    LAST RUN              TOOK    LAST SUCCESS          ERROR\n"
                               "pull    2027-01-02T20:00:05Z  1.250s  2027-01-02T19:55:00Z  polm said no\n"
                               "push    2027-01-02T20:00:06Z  0.013s  2027-01-02T20:00:06Z  -\n"
                               "report  never                 -       never                 -\n"));

  Json doc = Json::parse(RenderJson(s));
  // The JSON keeps the line break that the table turned into a blank.
  EXPECT_EQ(doc["lastSteps"]["pull"], Json::parse(R"({"lastRun":"2027-01-02T20:00:05Z",
      "lastSuccess":"2027-01-02T19:55:00Z","durationSeconds":1.25,"error":"polm said\nno","runs":3,"failures":1})"));
  EXPECT_EQ(doc["lastSteps"]["report"], Json::parse(R"({"lastRun":null,"lastSuccess":null,"durationSeconds":null,
      "error":null,"runs":0,"failures":0})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc["lastSteps"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pull", "push", "report"}));

  // Without the steps, the detail is what explains the gap in the table.
  s.lastSteps.reset();
  s.lastStepsDetail = "http://x/steps answered 404";
  EXPECT_THAT(RenderTable(s), HasSubstr("\nlast steps unknown: http://x/steps answered 404\n"));
}

// The firewall that its unit refuses: the refusal, when, the attempts and the next attempt, beside
// a revocation the push gave up on after its row was dropped.
// Terminals read U+009B as an escape as they read ESC [, and direction marks reorder what follows;
// a byte that is not UTF-8 may start either on a terminal of another encoding.
TEST(RenderTest, TheTableCarriesNoEscapeOfAnyEncoding) {
  Status s = Sample();
  // The literal is split because a hex escape takes in every hex digit after it, so the 2 would
  // otherwise become part of the byte. The same holds for the c of "cba" below.
  s.applications[0].policyId = "pol-\x9b" "2J";
  PushState push;
  push.retries["app-2"] = PushRetryView{"app-2", "policy.firewall", "pol-2", "ctx-2", "deploy", 1,
                                        PushFailureView{"2027-01-05T00:01:00Z", 400, "X\xc2\x9b" "2J",
                                                        "abc\xe2\x80\xae" "cba", ""},
                                        std::nullopt};
  s.push = push;
  const std::string table = RenderTable(s);
  EXPECT_THAT(table, HasSubstr("400 X\\u009b2J: abc\\u202ecba"));
  EXPECT_THAT(table, HasSubstr("pol-\\x9b2J"));
  // Searching for the single byte 9b covers both forms, since it is also the second byte of the
  // UTF-8 one.
  for (const char* escape : {"\x9b", "\xe2\x80\xae"}) EXPECT_THAT(table, ::testing::Not(HasSubstr(escape)));
}

TEST(RenderTest, WhatThePushRetriesOrGaveUpOnInTheTableAndTheDocument) {
  Status s = Sample();
  PushState push;
  push.since = "2027-01-05T00:00:00Z";
  push.counts.deployRefused = 2;
  // The final true is afterPull, which turns the next attempt into "the next pull, not before" its
  // time. The error text "deploy error..." appears only in the JSON, because the table prefers the
  // status, code and message of the answer.
  push.retries["app-2"] = PushRetryView{"app-2", "policy.firewall", "pol-2", "ctx-2", "deploy", 2,
                                        PushFailureView{"2027-01-05T00:01:00Z", 400, "INVALID_RULE",
                                                        "port 99999\nis out of range", "deploy error..."},
                                        "2027-01-05T00:02:00Z", true};
  // No HTTP answer exists here, so the table falls back to the error text, and the missing next
  // attempt reads "gave up". The application has no row in the sample, so the JSON can show this
  // retry only in the push list. The map holds app-2 first, but "policy.av" sorts before
  // "policy.firewall".
  push.retries["app-9"] = PushRetryView{"app-9", "policy.av", "pol-9", "ctx-9", "revoke", 5,
                                        PushFailureView{"2027-01-05T00:03:00Z", std::nullopt, std::nullopt,
                                                        std::nullopt, "connection refused"},
                                        std::nullopt};
  s.push = push;

  EXPECT_THAT(RenderTable(s),
              HasSubstr("\nNOT APPLIED      POLICY ID  CONTEXT  ACTION  ATTEMPTS  LAST FAILURE          "
                        "ANSWER                                        NEXT ATTEMPT\n"
                        "policy.av        pol-9      ctx-9    revoke  5         2027-01-05T00:03:00Z  "
                        "connection refused                            gave up\n"
                        "policy.firewall  pol-2      ctx-2    deploy  2         2027-01-05T00:01:00Z  "
                        "400 INVALID_RULE: port 99999 is out of range  the next pull, not before 2027-01-05T00:02:00Z\n"));

  Json doc = Json::parse(RenderJson(s));
  EXPECT_TRUE(doc["applications"][0]["retry"].is_null());
  // The retry inside an application leaves out the identity, which the application's own keys
  // already give.
  EXPECT_EQ(doc["applications"][1]["retry"], Json::parse(R"({"action":"deploy","attempts":2,
      "lastFailure":{"at":"2027-01-05T00:01:00Z","httpStatus":400,"code":"INVALID_RULE",
                     "message":"port 99999\nis out of range","error":"deploy error..."},
      "nextAttempt":"2027-01-05T00:02:00Z","afterPull":true})"));
  EXPECT_EQ(doc["push"]["since"], "2027-01-05T00:00:00Z");
  EXPECT_EQ(doc["push"]["counts"]["deployRefused"], 2);
  ASSERT_EQ(doc["push"]["retries"].size(), 2u);
  EXPECT_EQ(doc["push"]["retries"][0]["applicationId"], "app-9") << "sorted by policy type";
  EXPECT_TRUE(doc["push"]["retries"][0]["nextAttempt"].is_null());
  EXPECT_EQ(doc["push"]["retries"][0]["afterPull"], false);
  EXPECT_TRUE(doc["push"]["retries"][0]["lastFailure"]["httpStatus"].is_null());

  // Without access the rest is shown, and why the retries are not.
  s.push.reset();
  s.pushDetail = "http://x/deployments answered 403: this user may not read the service's retry state";
  const std::string table = RenderTable(s);
  EXPECT_THAT(table, HasSubstr("\nretries unknown: http://x/deployments answered 403: this user may not read the "
                               "service's retry state\n"));
  EXPECT_THAT(table, HasSubstr("policy.firewall  pol-2"));
  doc = Json::parse(RenderJson(s));
  EXPECT_TRUE(doc["push"].is_null());
  // The application is still in the document, but its retry is null because the push state is
  // gone.
  EXPECT_TRUE(doc["applications"][1]["retry"].is_null());
  EXPECT_THAT(doc["pushDetail"].get<std::string>(), HasSubstr("403"));
}

}  // namespace
}  // namespace plovet::ctl
