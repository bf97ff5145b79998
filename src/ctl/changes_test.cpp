/*
 * Compares two small readings in which each id names the case it stands for, and checks which ids
 * end up in which list and in what order. Comparing a reading with itself then shows that old
 * failures alone are no change.
 */
#include "ctl/changes.h"

#include <gtest/gtest.h>

namespace plovet::ctl {
namespace {

// The comparison looks at the id, status, sequence number and error; the other fields are only
// filled in.
ApplicationRow Row(const std::string& id, const std::string& status, std::int64_t sequence = 1,
                   std::optional<DeploymentErrorView> error = std::nullopt) {
  ApplicationRow row;
  row.id = id;
  row.policyType = "policy.x";
  row.policyId = "pol";
  row.contextId = "ctx-" + id;
  row.status = status;
  row.sequenceId = sequence;
  row.deploymentError = std::move(error);
  return row;
}

std::vector<std::string> Ids(const std::vector<ApplicationRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(ChangesTest, EachApplicationFallsInOneListByWhatHappenedToIt) {
  const DeploymentErrorView rejected{"ErrPolicyRejected", "no"};
  const DeploymentErrorView failed{"ErrDeploymentFailed", "down"};
  const std::vector<ApplicationRow> before = {
      Row("same", "completed"),
      Row("same-failure", "completed_with_error", 1, rejected),
      Row("other-failure", "completed_with_error", 1, rejected),
      Row("newer", "completed", 1),
      Row("pending", "to_add"),
      Row("gone", "completed"),
      Row("healed", "completed_with_error", 1, rejected),
      Row("broke", "completed"),
  };
  // "healed" leaves its failure status, which makes it an update; "broke" keeps sequence 1 and is
  // caught by its status alone.
  const std::vector<ApplicationRow> after = {
      Row("same", "completed"),
      Row("same-failure", "completed_with_error", 1, rejected),  // not a new failure
      Row("other-failure", "error", 2, failed),
      Row("newer", "completed", 2),
      Row("pending", "completed"),
      Row("healed", "completed", 2),
      Row("broke", "error", 1, failed),
      Row("new", "completed"),
      Row("new-failed", "completed_with_error", 1, rejected),
  };
  const Changes changes = CompareApplications(before, after);
  // "pending" went from to_add to completed, so it counts as added although its status change
  // would also fit an update.
  EXPECT_EQ(Ids(changes.added), (std::vector<std::string>{"pending", "new"}));
  EXPECT_EQ(Ids(changes.updated), (std::vector<std::string>{"newer", "healed"}));
  EXPECT_EQ(Ids(changes.revoked), (std::vector<std::string>{"gone"}));
  // "other-failure" also has a new sequence number and "new-failed" is also new, but the failure
  // is tested first and keeps them out of the other lists.
  EXPECT_EQ(Ids(changes.failed), (std::vector<std::string>{"other-failure", "broke", "new-failed"}));
  EXPECT_TRUE(changes.Applied());
  EXPECT_FALSE(CompareApplications(before, before).Applied());
  // `before` holds three failed rows; with the same code and message they are not reported again.
  EXPECT_TRUE(CompareApplications(before, before).failed.empty());
}

}  // namespace
}  // namespace plovet::ctl
