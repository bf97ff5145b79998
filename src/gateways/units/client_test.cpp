#include "gateways/units/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"

namespace plovet::gateways::units {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeRetryableTransport;
using model::ApplicationStatus;

model::Policy MakePolicy(const std::string& type) {
  model::Policy policy;
  policy.ID = "pol-1";
  policy.Type = type;
  policy.JSON = "{\n  \"id\": \"pol-1\",\n  \"type\": \"" + type + "\",\n  \"settings\": {\"cmd\": \"a && b\"}\n}";
  return policy;
}

model::Application MakeApp() {
  model::Application app;
  app.ID = "app-1";
  app.ContextID = "ctx-1";
  app.PolicyID = "pol-1";
  return app;
}

// Method and path in one string, so a single ElementsAre checks which components were asked, in
// what order and that there were no others.
std::vector<std::string> Paths(const FakeRetryableTransport& transport) {
  std::vector<std::string> paths;
  for (const auto& call : transport.Calls()) paths.push_back(call.method + " " + call.path);
  return paths;
}

class UnitsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first two patterns overlap: "policy.backup.files" matches both, and file order must pick
    // the first. "/api/a/" ends in a slash to exercise the path join, "/api/b" is the only
    // optional component, and "solo" has two required ones for tests of where a walk stops.
    mapping_ = {{"policy.backup.*", {{"/api/a/", false}, {"/api/b", true}}},
                {"policy.*", {{"/api/c", false}}},
                {"solo", {{"/api/a", false}, {"/api/d", false}}}};
  }
  // The client gets its own copy of mapping_, so a test that changes the mapping must do so before
  // this call.
  Client MakeClient() { return Client(transport_, logger_, mapping_, "AGENT-1"); }

  config::PolicyMapping mapping_;
  std::shared_ptr<FakeRetryableTransport> transport_ = std::make_shared<FakeRetryableTransport>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  // Debug is the level here so that the info, warning and error lines the tests look for all reach
  // the sink.
  std::shared_ptr<const log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "units");
};

TEST_F(UnitsClientTest, DeploysToEveryComponentAndSkipsAMissingOptionalOne) {
  Client client = MakeClient();
  transport_->Push(204);
  // Goes to /api/b, the optional component, so the call must still succeed.
  transport_->Push(404, "not here");
  EXPECT_FALSE(client.Deploy("ctx-1", MakePolicy("policy.backup.files"), ApplicationStatus::Adding));

  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/a/deployment", "PUT /api/b/deployment"));
  auto calls = transport_->Calls();
  EXPECT_TRUE(calls[0].retryable);
  // Checks the whole text, which pins the member order and the escaping as well as the values.
  EXPECT_EQ(calls[0].body, R"({"state":"adding","subject":{"id":"pol-1","type":"policy.backup.files",)"
                           R"("settings":{"cmd":"a \u0026\u0026 b"}},"agentId":"AGENT-1","contextIds":["ctx-1"]})");
  EXPECT_EQ(calls[1].body, calls[0].body);
  EXPECT_THAT(sink_->Text(), HasSubstr("[Deploy] Unable to contact Component's URI, skipping component as marked optional"));
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("uri":"/api/b/deployment")"));
}

TEST_F(UnitsClientTest, TheFirstMatchingPatternInFileOrderWins) {
  // Put in front of all others, the malformed "policy.[" is tried first for both types below. No
  // request to /api/broken shows that it is passed over without ending the search.
  mapping_.insert(mapping_.begin(), config::PolicyMappingEntry{"policy.[", {{"/api/broken", false}}});
  Client client = MakeClient();
  transport_->Push(204);
  EXPECT_FALSE(client.Deploy("c", MakePolicy("policy.other"), ApplicationStatus::Adding));
  // Two replies, because "policy.backup.x" resolves to the two components of the first valid
  // pattern, although "policy.*" would match it as well.
  transport_->Push(204);
  transport_->Push(204);
  EXPECT_FALSE(client.Deploy("c", MakePolicy("policy.backup.x"), ApplicationStatus::Updating));
  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/c/deployment", "PUT /api/a/deployment", "PUT /api/b/deployment"));
}

TEST_F(UnitsClientTest, AnUnmappedTypeFailsBeforeAnyRequest) {
  Client client = MakeClient();
  const model::Policy policy = MakePolicy("policy.a/b");  // '*' does not cross '/'
  EXPECT_TRUE(client.Deploy("c", policy, ApplicationStatus::Adding).Has(ErrPolicyUnmapped()));
  EXPECT_TRUE(client.Run(policy, {"c"}, "", "", "", "", "").Has(ErrPolicyUnmapped()));
  EXPECT_TRUE(client.Validate(MakeApp(), policy).Has(ErrPolicyUnmapped()));
  auto schedules = client.Schedules(MakeApp(), policy, "");
  ASSERT_FALSE(schedules.has_value());
  EXPECT_EQ(schedules.error().message(), R"(unsupported policy type: couldn't resolve "policy.a/b": policy unmapped)");
  // The log sorts the patterns, and '*' comes before 'b', so policy.* is printed first although
  // the mapping lists it second. The order in this text says nothing about which pattern wins.
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("mappings":"map[policy.*:[{/api/c false}] policy.backup.*:[{/api/a/ false} {/api/b true}] solo:[{/api/a false} {/api/d false}]]")"));
  EXPECT_TRUE(transport_->Calls().empty());
  EXPECT_EQ(ErrPolicyUnmapped().message(), "policy unmapped");
}

TEST_F(UnitsClientTest, ARevocationReachesEveryComponentAndReportsTheMissingOne) {
  Client client = MakeClient();
  // The first of two required components is missing, and the 204 for the second is used only if
  // the walk goes on.
  transport_->Push(404, "gone");
  transport_->Push(204);
  Error err = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Removing);
  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/a/deployment", "PUT /api/d/deployment"));
  ASSERT_NE(err.As<ErrUnitUnavailable>(), nullptr);
  EXPECT_EQ(err.message(), "unit endpoint not found (404). uri: /api/a/deployment. Response: gone");
  EXPECT_THAT(transport_->Calls()[0].body.value_or(""), HasSubstr(R"("state":"removing")"));
}

TEST_F(UnitsClientTest, ADeploymentStopsAtTheFirstMissingEndpoint) {
  Client client = MakeClient();
  transport_->Push(404, "gone");
  // Same mapping and same first reply as the revocation test, but with a status other than
  // Removing the walk must end after one request.
  Error err = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::ToAdd);
  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/a/deployment"));
  ASSERT_NE(err.As<ErrUnitUnavailable>(), nullptr);
  EXPECT_EQ(err.As<ErrPolicyRejected>(), nullptr);
}

TEST_F(UnitsClientTest, DeployFailuresCarryTheComponentPath) {
  Client client = MakeClient();
  transport_->Push(400, "bad settings");
  Error rejected = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding);
  EXPECT_EQ(rejected.message(), "deploy error. Policy was rejected by unit, Response: bad settings. uri: /api/a/deployment");
  ASSERT_NE(rejected.As<ErrPolicyRejected>(), nullptr);
  // The first component refused, so no other had taken the policy yet.
  EXPECT_FALSE(rejected.As<ErrPolicyRejected>()->afterAcceptance);
  EXPECT_EQ(rejected.As<ErrUnitUnavailable>(), nullptr);

  // A rejection after another component took the policy says so.
  transport_->Push(204);
  transport_->Push(400, "bad settings");
  Error later = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding);
  ASSERT_NE(later.As<ErrPolicyRejected>(), nullptr);
  EXPECT_TRUE(later.As<ErrPolicyRejected>()->afterAcceptance);
  EXPECT_EQ(later.message(), "deploy error. Policy was rejected by unit, Response: bad settings. uri: /api/d/deployment");

  transport_->Push(500, "boom");
  EXPECT_EQ(client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding).message(),
            "got 500 while deploying policy to /api/a/deployment. Response: boom");

  const Error route("unknown proxy route");
  // A 404 that also carries an error, sent with Removing: were the status looked at first, the
  // walk would go on and report a missing unit. The transport error has to win and stay
  // recognisable by identity.
  transport_->Push(Response{404, "", route});
  Error routed = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Removing);
  EXPECT_EQ(routed.message(), "unknown proxy route. uri: /api/a/deployment");
  EXPECT_TRUE(routed.Has(route));
  EXPECT_EQ(routed.As<ErrUnitUnavailable>(), nullptr);
  // One request for the first rejection, two for the later one, one for the 500 and one for the
  // route failure make five.
  EXPECT_EQ(transport_->Calls().size(), 5u) << "each failure stops the walk";
}

// The manager shows why a unit did not take a policy: each answer's status and body travel with
// the error; a failure without an answer carries none.
TEST_F(UnitsClientTest, DeployFailuresCarryTheComponentsAnswer) {
  Client client = MakeClient();
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{400, R"({"code":"INVALID_RULE"})"}, Case{404, "gone"}, Case{503, "busy"}}) {
    transport_->Push(c.status, c.body);
    Error err = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding);
    const auto* reply = err.As<UnitReply>();
    ASSERT_NE(reply, nullptr) << c.status;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
  transport_->Push(Response{0, "", Error("connection refused")});
  EXPECT_EQ(client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding).As<UnitReply>(), nullptr);
}

// An error record is read whole, however long its other members; an answer too large to read as a
// record is only kept bounded.
TEST_F(UnitsClientTest, TheComponentsErrorRecordIsReadFromTheWholeAnswer) {
  Client client = MakeClient();
  const std::string record = R"({"details":")" + std::string(10000, 'd') + R"(","code":"INVALID_RULE","message":"out of range"})";
  transport_->Push(400, record);
  Error err = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding);
  const auto* reply = err.As<UnitReply>();
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->record);
  EXPECT_EQ(reply->code, "INVALID_RULE");
  EXPECT_EQ(reply->message, "out of range");
  EXPECT_LT(reply->body.size(), 2100u);

  transport_->Push(400, R"({"code":"BIG","details":")" + std::string(300u << 10, 'd') + R"("})");
  reply = (err = client.Deploy("c", MakePolicy("solo"), ApplicationStatus::Adding)).As<UnitReply>();
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(reply->record);
  EXPECT_EQ(reply->code, std::nullopt);
  EXPECT_LT(reply->body.size(), 2100u);
}

TEST_F(UnitsClientTest, RunSendsTheSessionHeadersEvenWhenEmpty) {
  Client client = MakeClient();
  transport_->Push(204);
  // The optional /api/b answers 404, which Run skips just as Deploy does.
  transport_->Push(404);
  EXPECT_FALSE(client.Run(MakePolicy("policy.backup.x"), {"c1", "c2"}, "", "running", "", "", "alice"));
  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/api/a/run");
  // The key must be there with one empty value. GetHeader alone might not tell an empty header
  // from an absent one, hence the look into the map.
  ASSERT_TRUE(calls[0].headers.count("X-Apigw-Session-Name"));
  EXPECT_THAT(calls[0].headers.at("X-Apigw-Session-Name"), ElementsAre(""));
  EXPECT_EQ(GetHeader(calls[0].headers, "X-Apigw-Session-Login"), "alice");
  // Tag and arg were passed empty, so they are missing from the body instead of appearing as empty
  // strings.
  EXPECT_EQ(calls[0].body, R"({"policy":{"id":"pol-1","type":"policy.backup.x","settings":{"cmd":"a \u0026\u0026 b"}},)"
                           R"("contextIds":["c1","c2"],"agentId":"AGENT-1","state":"running"})");

  // "solo" has no optional component, so this 404 is a failure and the second component is not
  // asked.
  transport_->Push(404, "no run here");
  EXPECT_EQ(client.Run(MakePolicy("solo"), {}, "t", "", "x", "s", "l").message(),
            "got 404 while running on /api/a/run policy. Response: no run here");
  const Error refused("refused");
  transport_->Push(Response{424, "", refused});
  EXPECT_TRUE(client.Run(MakePolicy("solo"), {}, "", "", "", "", "").Has(refused));
}

TEST_F(UnitsClientTest, SchedulesReturnsOneBodyPerComponentInOrder) {
  Client client = MakeClient();
  transport_->Push(200, R"({"schedules":"a"})");
  transport_->Push(200, R"({"schedules":"d"})");
  auto bodies = client.Schedules(MakeApp(), MakePolicy("solo"), "nightly");
  ASSERT_TRUE(bodies.has_value()) << bodies.error().message();
  EXPECT_THAT(*bodies, ElementsAre(R"({"schedules":"a"})", R"({"schedules":"d"})"));
  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/a/schedules", "PUT /api/d/schedules"));
  EXPECT_EQ(transport_->Calls()[0].body,
            R"({"policy":{"id":"pol-1","type":"solo","settings":{"cmd":"a \u0026\u0026 b"}},"contextIds":["ctx-1"],)"
            R"("tag":"nightly","resources":[{"id":"ctx-1"}]})");

  transport_->Push(200, "{}");
  // Even a 204 counts as a rejection, since a schedules reply needs status 200. The first
  // component's good body is dropped with it.
  transport_->Push(204, "");
  bodies = client.Schedules(MakeApp(), MakePolicy("solo"), "");
  ASSERT_FALSE(bodies.has_value());
  // The two spaces before "(204)" are right: the empty body stands between them.
  EXPECT_EQ(bodies.error().message(), "schedules request is rejected  (204) for policy solo(/api/d/schedules)");
  EXPECT_THAT(sink_->Text(), HasSubstr("schedules: Not OK status received"));
}

TEST_F(UnitsClientTest, ValidateRefreshesTheTokenOnceOn401) {
  Client client = MakeClient();
  // The 401 and the first 200 both go to /api/a, before and after the refresh, and the last 200
  // goes to /api/d.
  transport_->Push(401);
  transport_->Push(200);
  transport_->Push(200);
  EXPECT_FALSE(client.Validate(MakeApp(), MakePolicy("solo")));
  EXPECT_EQ(transport_->Refreshes(), 1);
  EXPECT_THAT(Paths(*transport_), ElementsAre("PUT /api/a/validator?ensureSettingsDependencies=true",
                                              "PUT /api/a/validator?ensureSettingsDependencies=true",
                                              "PUT /api/d/validator?ensureSettingsDependencies=true"));
  EXPECT_EQ(transport_->Calls()[0].body,
            R"({"policy":{"id":"pol-1","type":"solo","settings":{"cmd":"a \u0026\u0026 b"}},"contextIds":["ctx-1"],)"
            R"("resources":[{"id":"ctx-1"}]})");
}

TEST_F(UnitsClientTest, ValidateOutcomes) {
  Client client = MakeClient();
  // One reply is enough for two components, because a 404 ends the validation with success.
  transport_->Push(404);
  EXPECT_FALSE(client.Validate(MakeApp(), MakePolicy("solo")));
  EXPECT_EQ(transport_->Calls().size(), 1u) << "a unit without validations ends the walk";

  transport_->Push(401);
  // The refresh fails, yet the request is sent again and uses the second 401. The error then names
  // that status and not the refresh failure, which shows up only in the log.
  transport_->PushRefreshError(Error("no token"));
  transport_->Push(401);
  EXPECT_EQ(client.Validate(MakeApp(), MakePolicy("solo")).message(),
            "failed to validate app (app-1), policy (pol-1), status (401)");
  // Still one after two 401 replies: the second doesn't start another refresh.
  EXPECT_EQ(transport_->Refreshes(), 1);
  EXPECT_THAT(sink_->Text(), HasSubstr("Token refresh before /validator retry failed"));

  transport_->Push(Response{424, "", Error("424: ")});
  EXPECT_EQ(client.Validate(MakeApp(), MakePolicy("solo")).message(), "failed to call /validator, 424: ");
}

}  // namespace
}  // namespace plovet::gateways::units
