#include "plan/plan_json.h"

#include <gtest/gtest.h>

namespace plovet::plan {
namespace {

Plan Sample() {
  Plan plan;
  PlannedChange add{.change = kAdd, .policyType = "policy.fw", .policyId = "p1", .contextId = "c1", .id = "a1",
                    .sequence = 3, .features = {"fw-extra"}};
  PlannedChange update{.change = kUpdate, .policyType = "policy.av", .policyId = "p2", .contextId = "c2", .id = "a2n",
                       .sequence = 5, .differs = {kDiffersID, kDiffersSequence}, .previousId = "a2",
                       .previousSequence = 4};
  PlannedChange revoke{.change = kRevoke, .policyType = "policy.av", .policyId = "p3", .contextId = "c3", .id = "a3",
                       .sequence = 1, .enabled = false, .reason = kReasonDisabled, .onUnit = true,
                       .after = "2027-01-05T01:00:00Z"};
  plan.applications = {add, update, revoke};
  plan.features = {"fw-extra"};
  plan.summary = {.add = 1, .update = 1, .revoke = 1, .unchanged = 7};
  return plan;
}

TEST(PlanJsonTest, DocumentKeepsItsKeysInOrderAndReadsBack) {
  const Plan plan = Sample();
  const std::string text = ToJson(plan);
  EXPECT_TRUE(text.starts_with(R"({"applications":[{"change":"add","policyType":"policy.fw","policyId":"p1",)"
                               R"("contextId":"c1","id":"a1","sequence":3,"enabled":true,"differs":[],)"))
      << text;
  EXPECT_NE(text.find("\"summary\":{\"add\":1,\"update\":1,\"revoke\":1,\"unchanged\":7}"), std::string::npos) << text;
  // Absent values are null, empty lists are lists: every key is always there.
  EXPECT_NE(text.find("\"differs\":[],\"previousId\":null,\"previousSequence\":null,\"reason\":null,\"onUnit\":null,"
                      "\"after\":null,\"features\":[\"fw-extra\"]"),
            std::string::npos)
      << text;
  auto read = FromJson(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, plan);
  auto pretty = FromJson(ToJson(plan, true));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, plan);
}

TEST(PlanJsonTest, ForeignDocumentsAreErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"not json", "the plan is not JSON"},
      {"[]", "the plan's Plan is not an object"},
      {R"({"applications":{}})", "the plan's Plan.applications is not a list"},
      {R"({"applications":[{"sequence":"3"}]})", "the plan's Plan.applications.sequence is not an integer"},
      {R"({"summary":{"add":true}})", "the plan's Plan.summary.add is not an integer"},
      {R"({"applications":[{"onUnit":1}]})", "the plan's Plan.applications.onUnit is not true or false"},
  };
  for (const Case& c : cases) {
    auto read = FromJson(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace plovet::plan
