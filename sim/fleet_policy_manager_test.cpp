/*
 * Drives the shared policy manager with a clock the tests move by hand, so capacity seconds and
 * outage windows fall on exact instants. Requests go straight to Handle under an agent number, and
 * the outcome is read from the response or from the Counts document. The cases check what is
 * listed and how a change raises sequence ids, then the limit per second, then an outage and the
 * convergence counted after it.
 */
#include "sim/fleet_policy_manager.h"

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace plovet::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// All ids travel as one comma-separated value, so splitting them is left to the manager. Without
// ids the parameter is absent rather than empty.
net::Request Get(const std::string& path, const std::string& policyIds = "") {
  net::Request request;
  request.method = "GET";
  request.path = path;
  if (!policyIds.empty()) request.query["policyIds"] = {policyIds};
  return request;
}

const std::string kListing = "/api/policy_management/v2/applications";
const std::string kPolicies = "/api/policy_management/v2/policies";

class FleetPolicyManagerTest : public ::testing::Test {
 protected:
  // Must stay declared before pm: members are initialised in declaration order, and pm's
  // constructor takes the clock.
  std::shared_ptr<testing::FakeClock> clock =
      std::make_shared<testing::FakeClock>(std::chrono::system_clock::from_time_t(1700000000));
  // Three agents (0 to 2) with two applications each, so agent 7 in the first test is out of range
  // and gets 404.
  FleetPolicyManager pm{clock, 3, 2};
};

TEST_F(FleetPolicyManagerTest, EachAgentListsItsOwnApplicationsOfTheSharedPolicies) {
  auto listing = ParseJson(pm.Handle(2, Get(kListing)).body);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ((*listing)["items"].size(), 2u);
  EXPECT_EQ((*listing)["items"][1]["id"], "app-2-2");
  EXPECT_EQ((*listing)["items"][1]["context"]["id"], "ctx-2");
  EXPECT_EQ((*listing)["items"][1]["policy"]["id"], "pol-2");
  auto policies = ParseJson(pm.Handle(0, Get(kPolicies, "pol-2,unknown,pol-1")).body);
  ASSERT_TRUE(policies.has_value());
  // Three ids asked, two items back: the unknown id is skipped without failing the request, and
  // pol-2 stays first as asked.
  ASSERT_EQ((*policies)["items"].size(), 2u);
  EXPECT_EQ((*policies)["items"][0]["policy"][0]["type"], "policy.fleet.2");
  EXPECT_EQ(pm.Handle(0, Get("/api/policy_management/v4/applications/agent_statuses")).status, 204);
  EXPECT_EQ(pm.Handle(7, Get(kListing)).status, 404);

  // A change raises every sequence id, and convergence counts from it.
  pm.ChangeAll(clock->Now());
  auto changed = ParseJson(pm.Handle(1, Get(kListing)).body);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ((*changed)["items"][0]["sequenceId"], 2);
  EXPECT_EQ((*ParseJson(pm.Handle(0, Get(kPolicies, "pol-1")).body))["items"][0]["policy"][0]["sequenceId"], 2);
  // Only agent 1 has listed since the change. Agent 0 merely fetched policies, and agent 2's
  // listing came before the event.
  EXPECT_EQ(pm.Counts()["converged"], 1);
}

TEST_F(FleetPolicyManagerTest, BeyondItsCapacityInOneSecondItAnswers503WithRetryAfter) {
  pm.SetCapacity(2, "7");
  EXPECT_EQ(pm.Handle(0, Get(kListing)).status, 200);
  EXPECT_EQ(pm.Handle(1, Get(kPolicies, "pol-1")).status, 200);
  net::Response refused = pm.Handle(2, Get(kListing));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(GetHeader(refused.headers, "Retry-After"), "7");
  clock->Advance(seconds(1));
  EXPECT_EQ(pm.Handle(2, Get(kListing)).status, 200);

  Json counts = pm.Counts();
  ASSERT_EQ(counts["seconds"].size(), 2u);
  // A refused request still counts under its kind: agent 0's answered listing and agent 2's
  // refused one make 2.
  EXPECT_EQ(counts["seconds"][0]["listing"], 2);
  EXPECT_EQ(counts["seconds"][0]["policies"], 1);
  EXPECT_EQ(counts["seconds"][0]["refused"], 1);
  // Agent 2 asked again after its refusal.
  EXPECT_EQ(counts["seconds"][1]["repeats"], 1);
}

TEST_F(FleetPolicyManagerTest, AnOutageRefusesOrDropsUntilItsEndAndConvergenceCountsFromThere) {
  const SystemTime now = clock->Now();
  pm.SetOutage(now, now + seconds(60), false);
  pm.MarkEvent(now + seconds(60));
  net::Response refused = pm.Handle(0, Get(kListing));
  EXPECT_EQ(refused.status, 503);
  EXPECT_FALSE(HasHeader(refused.headers, "Retry-After"));
  // Lands exactly on the end of the window, which is already outside it, so both agents are
  // served.
  clock->Advance(seconds(60));
  for (int agent = 0; agent < 2; ++agent) EXPECT_EQ(pm.Handle(agent, Get(kListing)).status, 200);
  EXPECT_EQ(pm.Counts()["converged"], 2);
  // Stays null until the last of the three agents has its listing.
  EXPECT_TRUE(pm.Counts()["convergedMs"].is_null());
  clock->Advance(milliseconds(1500));
  pm.Handle(2, Get(kListing));
  EXPECT_EQ(pm.Counts()["convergedMs"],
            std::chrono::duration_cast<milliseconds>(clock->Now().time_since_epoch()).count());

  pm.SetOutage(clock->Now(), clock->Now() + seconds(1), true);
  EXPECT_TRUE(pm.Handle(0, Get(kListing)).drop);
  // The clock is now 61.5 s past the first request, so the drop falls in the last entry.
  EXPECT_EQ(pm.Counts()["seconds"].back()["dropped"], 1);
}

}  // namespace
}  // namespace plovet::sim
