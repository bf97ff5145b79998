// The score gateway over the real sign-on client and retrying transport, against the in-process
// agent core stand-in and its scoring service and resource manager fakes.
#include <gtest/gtest.h>

#include "gateways/gardix/client.h"
#include "gateways/sim_stack.h"
#include "sim/resource_manager_service.h"
#include "sim/scoring_service.h"

namespace plovet::gateways::gardix {
namespace {

// Follows one score through the whole stack: it is fetched, compared with what the scoring service
// received, reported, and read back from the resource manager. Faults and an unknown resource come
// after that, on the same stack and client, so the order of the steps matters.
TEST(ScoreGatewaySimTest, ScoresAndReportsAgainstTheStandIn) {
  ::plovet::testing::SimStack stack(sim::Json::object(), 2);
  ASSERT_TRUE(stack.ok());
  Client client(stack.transport()->WithRetryableCodes({502, 409}), nullptr, true);

  model::CollectionDataResult metrics;
  // The half second checks that fractions survive: the same text, with .5 and no padding zeros,
  // must reach both services.
  metrics.Headers.StartedAt = *ParseRFC3339("2030-05-06T07:08:09.5Z");
  auto score = client.GetScoreForMetrics(metrics, true);
  ASSERT_TRUE(score) << score.error().message();
  EXPECT_EQ(score->ID, "score-1");
  EXPECT_EQ(score->Score.Total.Current, 70);
  auto scoring = stack.sim().ServiceAs<sim::ScoringService>("scoring");
  ASSERT_EQ(scoring->Received().size(), 1u);
  EXPECT_EQ(scoring->Received()[0]["headers"]["started_at"], "2030-05-06T07:08:09.5Z");

  // The score just received is reported as it is, so the 70 from the scoring service must reappear
  // as gardix_score_value.
  ASSERT_FALSE(client.ReportProtectionScore({metrics, *score}, "wkr-resource-1"));
  auto manager = stack.sim().ServiceAs<sim::ResourceManagerService>("resource_manager");
  sim::Json attributes = manager->Attributes("wkr-resource-1");
  EXPECT_EQ(attributes["gardix_score_value"], 70);
  EXPECT_EQ(attributes["gardix_score_assessment_date"], "2030-05-06T07:08:09.5Z");
  EXPECT_EQ(attributes["gardix_score_metrics"]["ntlm"], sim::Json::parse(R"({"current":10,"max":20})"));
  EXPECT_EQ(attributes["gardix_score_details"]["os"]["name"], "Linux");
  auto puts = stack.RequestsUnder("/api/resource_manager");
  // A single PUT shows that the first attempt was accepted.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(GetHeader(puts[0].headers, "X-Proxy-ForceRoute"), "external");

  // 502 is retried by the derived transport; without retry the score is asked once.
  sim::Fault badGateway;
  badGateway.path = "/api/cvss/*";
  badGateway.status = 502;
  badGateway.body = "down";
  // The fault answers one request and is then spent, so the retry reaches the scoring service and
  // succeeds: two requests in all.
  badGateway.times = 1;
  stack.sim().AddFault(badGateway);
  stack.sim().ClearRequests();
  EXPECT_TRUE(client.GetScoreForMetrics(metrics, true));
  EXPECT_EQ(stack.RequestsUnder("/api/cvss").size(), 2u);
  // Added again because the earlier fault is used up; the request record is cleared too, so the
  // count starts from zero.
  stack.sim().AddFault(badGateway);
  stack.sim().ClearRequests();
  auto once = client.GetScoreForMetrics(metrics, false);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().message(),
            R"(got 502 while getting score on "/api/cvss/v1/protection/score/linux". Response: down)");
  EXPECT_EQ(stack.RequestsUnder("/api/cvss").size(), 1u);

  // A resource the manager does not know.
  ASSERT_FALSE(stack.sim().MergeScenario(sim::Json::parse(R"({"services":{"resource_manager":{"unknown":["gone"]}}})")));
  Error err = client.ReportProtectionScore({metrics, *score}, "gone");
  // rfind with position 0 matches at the start only, so this is a prefix check: the status, path
  // and opening brace are fixed, the rest of the reply body is not.
  EXPECT_EQ(err.message().rfind(R"(got 404 while reporting protection score on "/api/resource_manager/v1/epm/resources/gone/attributes". Response: {)", 0), 0u)
      << err.message();
}

}  // namespace
}  // namespace plovet::gateways::gardix
