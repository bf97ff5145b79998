/*
 * Checks the plan command at two levels. The render tests call RenderPlanText on plans built by
 * hand, while the PlanCommandTest fixture runs the whole command through CtlMain with a
 * configuration in a temporary directory and a scripted HTTP client in place of the service.
 * Sample supplies the plan for both levels, so a change to it moves the expected texts of several
 * tests. In the fixture tests the configuration and the scripted answer must be in place before
 * Run.
 */
#include "ctl/plan_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane/scripted_http_client.h"
#include "plan/plan_json.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using ::testing::HasSubstr;

// Covers each kind of change and, across its two updates, the five differences that UpdateDetail
// words itself. The two revocations take opposite values of `onUnit`, and only the second has an
// `after`.
plan::Plan Sample() {
  plan::Plan p;
  plan::PlannedChange add{.change = plan::kAdd, .policyType = "policy.fw", .policyId = "pol-f", .contextId = "ctx-f",
                          .id = "app-f", .sequence = 3};
  // Deliberately not in alphabetical order: the expected text keeps this order, so a renderer that
  // sorted features would fail.
  add.features = {"fw-extra", "fw-core"};
  plan::PlannedChange update{.change = plan::kUpdate, .policyType = "policy.av", .policyId = "pol-a",
                             .contextId = "ctx-a", .id = "app-a2", .sequence = 5};
  // `enabled` is not set on this change, so the expected "enabled" also relies on the default of
  // PlannedChange.
  update.differs = {plan::kDiffersID, plan::kDiffersSequence, plan::kDiffersEnabled, plan::kDiffersDocument};
  update.previousId = "app-a";
  update.previousSequence = 4;
  plan::PlannedChange retry{.change = plan::kUpdate, .policyType = "policy.av", .policyId = "pol-a",
                            .contextId = "ctx-b", .id = "app-b", .sequence = 1};
  retry.differs = {plan::kDiffersFailed};
  plan::PlannedChange withdrawn{.change = plan::kRevoke, .policyType = "policy.backup", .policyId = "pol-b",
                                .contextId = "ctx-c", .id = "app-c", .sequence = 2};
  withdrawn.reason = plan::kReasonWithdrawn;
  withdrawn.onUnit = false;
  plan::PlannedChange disabled{.change = plan::kRevoke, .policyType = "policy.backup", .policyId = "pol-b",
                               .contextId = "ctx-d", .id = "app-d", .sequence = 2, .enabled = false};
  disabled.reason = plan::kReasonDisabled;
  disabled.onUnit = true;
  disabled.after = "2027-01-05T01:00:00Z";
  p.applications = {add, update, retry, withdrawn, disabled};
  p.features = {"fw-extra", "fw-core"};
  // Set by hand, because RenderPlanText prints these numbers and does not count the lines. The 6
  // unchanged applications have no line of their own.
  p.summary = {.add = 1, .update = 2, .revoke = 2, .unchanged = 6};
  return p;
}

TEST(PlanRenderTest, OneLinePerApplicationThenTheFeaturesAndTheSummary) {
  // Compares the whole text, so column padding, separators and the order of the lines are all
  // fixed here. "add" is followed by five blanks, three of padding and two between columns,
  // against two after "update".
  EXPECT_EQ(RenderPlanText(Sample()),
            "add     policy.fw  pol-f  ctx-f  sequence 3, features fw-extra fw-core\n"
            "update  policy.av  pol-a  ctx-a  id app-a -> app-a2, sequence 4 -> 5, enabled, document\n"
            "update  policy.av  pol-a  ctx-b  retry of the failed deployment\n"
            "revoke  policy.backup  pol-b  ctx-c  withdrawn, dropped (never deployed)\n"
            "revoke  policy.backup  pol-b  ctx-d  application disabled, revoked on its unit, after 2027-01-05T01:00:00Z\n"
            "features: fw-extra, fw-core\n"
            "1 to add, 2 to update, 2 to revoke, 6 unchanged\n");
  // An empty plan still prints the features line, as "none", and the summary.
  EXPECT_EQ(RenderPlanText(plan::Plan{}), "features: none\n0 to add, 0 to update, 0 to revoke, 0 unchanged\n");
}

// The texts of a plan come from the policy manager: a line feed in one stays within its line as a
// blank, a terminal escape (a C1 one too) is shown escaped.
TEST(PlanRenderTest, TextsFromOutsideStayOnTheirLine) {
  plan::Plan p;
  // The line feed and the carriage return each come out as one blank, and the escape byte as the
  // four visible characters \x1b.
  plan::PlannedChange add{.change = plan::kAdd, .policyType = "policy.fw", .policyId = "pol\n\x1b[2Jf",
                          .contextId = "ctx\r-f", .id = "app-f", .sequence = 1};
  add.features = {"fw\nx"};
  p.applications = {add};
  // The feature texts pass through a separate Printable call from the change lines, so they need
  // their own hostile characters: an escape, a bell, shown as \a, and a C1 control.
  p.features = {"fw\nx", "\x1b]0;title\x07\u009b2J"};
  p.summary.add = 1;
  EXPECT_EQ(RenderPlanText(p),
            "add     policy.fw  pol \\x1b[2Jf  ctx -f  sequence 1, features fw x\n"
            "features: fw x, \\x1b]0;title\\a\\u009b2J\n"
            "1 to add, 0 to update, 0 to revoke, 0 unchanged\n");
}

// Runs the command as a user would, from the argument list to the exit status, with only the
// network and the environment replaced. The members are made anew for each test, so scripted
// answers and recorded requests do not leak from one to the next.
class PlanCommandTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Only the port varies. A second call in the same test replaces the file, and the temporary
  // stream closes at the end of the statement, so the text is on disk before Run reads it.
  void WriteConfig(int port) {
    std::filesystem::create_directories(dir_.File("etc"));
    std::ofstream(dir_.File("etc/plovet.yaml")) << "unitName: plovet\naddress: \"\"\nport: " << port
                                                << "\nbaseUrl: /api/plovet/v1\ndatabaseFile: " << dir_.File("plovet.db")
                                                << "\nlog:\n  type: file\n";
  }
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    // Adds the program name and the command word, so that callers pass only the flags.
    args.insert(args.begin(), {"plovetctl", "plan"});
    // Answers the one variable that leads to the configuration directory; other names read as
    // empty, which keeps the real environment out of the test.
    CtlContext context{[this](std::string_view key) {
                         return key == "AGENT_UNIT_CFG_DIR" ? dir_.File("etc") : std::string();
                       },
                       out, err, status_http_};
    context.planHttp = http_;
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }

  plovet::testing::TempDir dir_;
  // The short-limited client of the other commands; a plan never uses it.
  std::shared_ptr<plovet::testing::ScriptedHttpClient> status_http_ = std::make_shared<plovet::testing::ScriptedHttpClient>();
  std::shared_ptr<plovet::testing::ScriptedHttpClient> http_ = std::make_shared<plovet::testing::ScriptedHttpClient>();
};

// Goes through both successful outcomes on one fixture: a plan with changes gives 2, one with
// nothing but unchanged applications gives 0.
TEST_F(PlanCommandTest, ExitStatusSaysWhetherChangesArePending) {
  WriteConfig(8417);
  http_->Push(200, plan::ToJson(Sample()));
  Outcome changes = Run({});
  EXPECT_EQ(changes.status, 2) << changes.err;
  EXPECT_EQ(changes.out, RenderPlanText(Sample()));
  // Must be an ASSERT, since the next lines index the first request and would read past the end of
  // an empty list.
  ASSERT_EQ(http_->Requests().size(), 1u);
  EXPECT_EQ(http_->Requests()[0].method, "GET");
  EXPECT_EQ(http_->Requests()[0].url, "http://127.0.0.1:8417/api/plovet/v1/applications/plan");
  // Proves that the command chose `planHttp` although the ordinary client was there too.
  EXPECT_TRUE(status_http_->Requests().empty());

  plan::Plan nothing;
  nothing.summary.unchanged = 4;
  http_->Push(200, plan::ToJson(nothing));
  Outcome none = Run({});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "features: none\n0 to add, 0 to update, 0 to revoke, 4 unchanged\n");
}

TEST_F(PlanCommandTest, JsonIsTheDocumentWithItsKeysInOrder) {
  WriteConfig(8417);
  // The service's document read and written again: keys in the documented order whatever it sent.
  nlohmann::json reordered = nlohmann::json::parse(plan::ToJson(Sample()));
  // A plain nlohmann::json object keeps its keys sorted by name, so the answer arrives
  // alphabetically and a command that merely passed the body on would fail.
  http_->Push(200, reordered.dump());
  Outcome run = Run({"--json"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, plan::ToJson(Sample(), true) + "\n");
  auto read = plan::FromJson(run.out);
  ASSERT_TRUE(read);
  // The printed document must also read back to an equal plan, so nothing is lost on the way.
  EXPECT_EQ(*read, Sample());
}

TEST_F(PlanCommandTest, NoPlanIsStatusOneWithOneLineThatSaysWhy) {
  const std::string url = "http://127.0.0.1:8417/api/plovet/v1/applications/plan";
  // Each case scripts one reply and holds the message expected after the "plovetctl: " prefix.
  struct Case {
    const char* name;
    std::function<void(plovet::testing::ScriptedHttpClient&)> answer;
    std::string error;
  } cases[] = {
      {"not running", [](auto& http) { http.PushError(Error("connection refused")); },
       "asking " + url + ": connection refused"},
      {"not registered", [](auto& http) { http.Push(503); },
       url + " answered 503: the service waits for the agent's registration"},
      {"held", [](auto& http) { http.Push(503, R"({"error":"the policy manager asked to wait: no plan for 42s"})"); },
       url + " answered 503: the policy manager asked to wait: no plan for 42s"},
      {"not permitted", [](auto& http) { http.Push(403); },
       url + " answered 403: this user may not ask the service for a plan"},
      {"failed", [](auto& http) { http.Push(500, R"({"error":"making the plan: fetching policies: status 502"})"); },
       url + " answered 500: making the plan: fetching policies: status 502"},
      {"error text with a line feed and an escape",
       [](auto& http) { http.Push(500, "{\"error\":\"making the plan: status 502\\n\\u001b[31mred\"}"); },
       url + " answered 500: making the plan: status 502; \\x1b[31mred"},
      {"not a plan", [](auto& http) { http.Push(200, R"({"applications":7})"); },
       url + " answered no readable plan: the plan's Plan.applications is not a list"},
  };
  WriteConfig(8417);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run takes the one answer pushed here, so the next case starts with none left over on the
    // shared client.
    c.answer(*http_);
    Outcome run = Run({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole error output is compared, so the message must fill exactly one line: the line feed
    // inside the service's text comes out as "; " and its escape byte as \x1b.
    EXPECT_EQ(run.err, "plovetctl: " + c.error + "\n");
  }

  // No answer is scripted from here on: port 0 fails before a request is made, and a bad flag even
  // before the configuration is read.
  WriteConfig(0);
  Outcome unknown = Run({});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("the configured port is 0"));
  EXPECT_EQ(Run({"--bogus"}).status, 1) << "a flag error is not 2, which says that changes are pending";
}

}  // namespace
}  // namespace plovet::ctl
