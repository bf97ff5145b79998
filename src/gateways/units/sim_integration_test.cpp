// The units gateway against the stand-in's component units over the real socket, sign-on and
// retrying transport included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/errors.h"
#include "gateways/sim_stack.h"
#include "gateways/units/client.h"
#include "sim/units_service.h"

namespace plovet::gateways::units {
namespace {

using ::testing::ElementsAre;
using model::ApplicationStatus;

// The spaces after the colons and commas let the tests see that the policy reaches the unit as
// parsed JSON rather than matching text.
model::Policy MakePolicy(const std::string& type) {
  model::Policy policy;
  policy.ID = "pol-1";
  policy.Type = type;
  policy.JSON = R"({"id": "pol-1", "type": ")" + type + R"(", "settings": {"level": 3}})";
  return policy;
}

class UnitsSimTest : public ::testing::Test {
 protected:
  // The assertions are fatal, so a stack that didn't start or a missing service ends the test
  // here, before a null pointer is used.
  void SetUp() override {
    ASSERT_TRUE(stack_.ok());
    unitsFake_ = stack_.sim().ServiceAs<sim::UnitsService>("componentUnits");
    ASSERT_NE(unitsFake_, nullptr);
    config::PolicyMapping mapping = {{"policy.backup", {{"/api/backup/v1", false}, {"/api/extra/v1", true}}},
                                     {"policy.gone", {{"/api/none/v1", false}}}};
    // The null logger is allowed: the client replaces it with a discarding one. The client uses a
    // transport derived from the stack's, with 409 as its retryable code.
    client_ = std::make_shared<Client>(stack_.transport()->WithRetryableCodes({409}), nullptr, mapping, "AGENT-1");
  }

  // Lists the actions one unit received in order of arrival, repeats included, so a retried
  // validation shows as two entries.
  std::vector<std::string> Actions(const std::string& uri) const {
    std::vector<std::string> actions;
    for (const auto& r : unitsFake_->Received(uri)) actions.push_back(r.action);
    return actions;
  }

  // Lists of behaviours are used in turn: the backup unit accepts one deployment and then answers
  // 404, and refuses one validation with 401 and then answers 200. This ties the tests to the
  // number of calls they make. Members are destroyed in reverse order, so client_ goes before the
  // stack whose transport it uses.
  testing::SimStack stack_{sim::Json::parse(R"({"services": {"componentUnits": {
      "/api/backup/v1": {"deployment": [{"status": 204, "times": 1}, {"status": 404}],
                         "validator": [{"status": 401, "times": 1}, {"status": 200}],
                         "schedules": {"status": 200, "body": {"schedules": ["backup"]}}},
      "/api/extra/v1": {"deployment": {"status": 404}, "run": {"status": 404},
                        "schedules": {"status": 200, "body": {"schedules": ["extra"]}}}}}})")};
  std::shared_ptr<sim::UnitsService> unitsFake_;
  std::shared_ptr<Client> client_;
};

TEST_F(UnitsSimTest, DeploysAndRevokesOnTheMappedComponents) {
  // Uses up the backup unit's single 204. The extra unit answers 404 but is optional, so the
  // result is success.
  EXPECT_FALSE(client_->Deploy("ctx-1", MakePolicy("policy.backup"), ApplicationStatus::Adding));
  auto deployments = unitsFake_->Deployments("/api/backup/v1");
  ASSERT_EQ(deployments.size(), 1u);
  EXPECT_EQ(deployments[0], sim::Json::parse(R"({"state":"adding","subject":{"id":"pol-1","type":"policy.backup",)"
                                             R"("settings":{"level":3}},"agentId":"AGENT-1","contextIds":["ctx-1"]})"));
  EXPECT_EQ(unitsFake_->Deployments("/api/extra/v1").size(), 1u) << "the optional unit was asked and skipped";

  // The required unit's endpoint is gone now: a revocation still reaches the optional one.
  Error revoked = client_->Deploy("ctx-1", MakePolicy("policy.backup"), ApplicationStatus::Removing);
  // The backup unit now answers 404 for a required component, and the error arrives only after the
  // walk has gone on to the extra unit.
  ASSERT_NE(revoked.As<ErrUnitUnavailable>(), nullptr) << revoked.message();
  EXPECT_THAT(revoked.message(), ::testing::StartsWith("unit endpoint not found (404). uri: /api/backup/v1/deployment. Response: "));
  EXPECT_EQ(unitsFake_->Deployments("/api/extra/v1").size(), 2u);

  // A unit that is not installed at all is the agent core's routing failure.
  Error unrouted = client_->Deploy("ctx-1", MakePolicy("policy.gone"), ApplicationStatus::Adding);
  // "/api/none/v1" is mapped but no such unit is configured, so the failure comes as a transport
  // error. It therefore has the path appended but no ErrUnitUnavailable detail.
  EXPECT_TRUE(unrouted.Has(ErrUnknownProxyRoute())) << unrouted.message();
  EXPECT_EQ(unrouted.message(), "unknown proxy route. uri: /api/none/v1/deployment");

  EXPECT_TRUE(client_->Deploy("ctx-1", MakePolicy("policy.other"), ApplicationStatus::Adding).Has(ErrPolicyUnmapped()));
}

TEST_F(UnitsSimTest, RunsValidatesAndAsksForSchedules) {
  // Succeeds because the required unit accepts the run and the extra unit's 404 is skipped as
  // optional.
  EXPECT_FALSE(client_->Run(MakePolicy("policy.backup"), {"ctx-1"}, "", "running", "", "", "alice"));
  auto runs = unitsFake_->Received("/api/backup/v1");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].headers.count("X-Apigw-Session-Name")) << "sent although empty";
  EXPECT_THAT(runs[0].headers.at("X-Apigw-Session-Name"), ElementsAre(""));
  EXPECT_EQ(GetHeader(runs[0].headers, "X-Apigw-Session-Login"), "alice");

  model::Application app;
  app.ID = "app-1";
  app.ContextID = "ctx-1";
  EXPECT_FALSE(client_->Validate(app, MakePolicy("policy.backup")));
  // The run comes from the call above, and the two validator entries are the 401 and its repeat
  // after the token refresh. The extra unit was asked only once.
  EXPECT_THAT(Actions("/api/backup/v1"), ElementsAre("run", "validator", "validator"));
  EXPECT_THAT(Actions("/api/extra/v1"), ElementsAre("run", "validator"));

  auto bodies = client_->Schedules(app, MakePolicy("policy.backup"), "");
  ASSERT_TRUE(bodies.has_value()) << bodies.error().message();
  // Mapping order, backup before extra, with each body handed over as the unit sent it.
  EXPECT_THAT(*bodies, ElementsAre(R"({"schedules":["backup"]})", R"({"schedules":["extra"]})"));
}

// A unit's error reply of 4 MiB is quoted bounded: the error still names the status and the path.
TEST_F(UnitsSimTest, AHugeErrorReplyIsQuotedBounded) {
  sim::UnitBehaviour failing;
  failing.status = 500;
  // 4u << 20 is 4 * 1048576 = 4194304 bytes, the number the truncation note must show below.
  failing.body = std::string(4u << 20, 'x');
  // An empty error means the new behaviour was taken. It replaces only the run action of this
  // unit.
  ASSERT_FALSE(unitsFake_->SetBehaviour("/api/backup/v1", "run", {failing}));
  Error err = client_->Run(MakePolicy("policy.backup"), {"ctx-1"}, "", "", "", "", "");
  const std::string& text = err.message();
  EXPECT_TRUE(text.starts_with("got 500 while running on /api/backup/v1/run policy. Response: xxxx"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("x...(truncated, 4194304 bytes)")) << text.substr(text.size() - 100);
  // The bound covers the whole message, so the quoted part has to be a small piece of the 4 MiB
  // reply.
  EXPECT_LT(text.size(), 4096u);
}

}  // namespace
}  // namespace plovet::gateways::units
