#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "manager/manager_steps.h"
#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using ::testing::HasSubstr;

// Every step goes on past a row that it cannot write (the push deploys the other applications,
// the row is tried again next time), but the step's record must show it: on a full disk a push
// that could write nothing is not a success. The loop still gets the step's own result.
TEST(StepShortfallTest, DatabaseWritesThatFailInAnyStepAreItsShortfall) {
  PushHarness h;
  ManagerSteps steps(*h.manager);
  ASSERT_FALSE(h.storage->AddPolicy(Pol("p", "type.a")));
  ASSERT_FALSE(h.storage->AddApplication(App("first", "p", "type.a", S::ToAdd)));
  ASSERT_FALSE(h.storage->AddApplication(App("second", "p", "type.a", S::ToAdd)));

  h.storage->FailOp("UpdateApplication");  // a full disk: no row can be changed
  EXPECT_FALSE(steps.DeployPolicyStateToUnits());
  const Error shortfall = steps.TakeShortfall();
  EXPECT_THAT(shortfall.message(), HasSubstr("could not write 2 rows to the database"));
  EXPECT_THAT(shortfall.message(), HasSubstr("UpdateApplication"));
  EXPECT_FALSE(steps.TakeShortfall()) << "taken once";
  EXPECT_EQ(h.manager->FailedStorageWrites(), 2u);

  // A step that writes again is a success again; the count since the start stays.
  h.storage->Heal();
  EXPECT_FALSE(steps.DeployPolicyStateToUnits());
  EXPECT_FALSE(steps.TakeShortfall());
  EXPECT_EQ(h.manager->FailedStorageWrites(), 2u);
}

}  // namespace
}  // namespace plovet::manager
