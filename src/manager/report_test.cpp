/*
 * Checks reporting end to end against a fake storage, a fake POLM and a log sink, all held by the
 * harness. Each test stores applications, calls Report or ReportApp, then compares three traces:
 * the patches POLM received, the statuses left in storage and the log records. Several tests
 * report more than once on the same harness, so patches and records add up over the calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/deployment_error.h"
#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;
using testing::RecordsWith;

class ReportTest : public ::testing::Test {
 protected:
  // The policy is stored when its ID is first seen, with the type of that application; later
  // applications with the same ID share it. A failed ASSERT here leaves Add only, not the calling
  // test.
  void Add(model::Application app) {
    if (!h.storage->HasPolicy(app.PolicyID)) {
      ASSERT_FALSE(h.storage->AddPolicy(Pol(app.PolicyID, app.PolicyType)));
    }
    ASSERT_FALSE(h.storage->AddApplication(app));
  }
  // Looks up by context ID, not application ID: "rep", not "app-rep". A context that is not stored
  // gives -1.
  S StatusOf(const std::string& contextID) {
    for (const auto& a : h.storage->Apps()) {
      if (a.ContextID == contextID) return a.Status;
    }
    return static_cast<S>(-1);
  }
  // One text per patch in the order of arrival, such as "rep deployed", so a comparison checks
  // order as well as content.
  std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (const auto& p : h.polm->patches) out.push_back(p.contextID + " " + model::String(p.state));
    return out;
  }

  PushHarness h;
};

TEST_F(ReportTest, ReportPoliciesAndFailuresGoToThePolicyManagerAndEveryOutcomeIsSettled) {
  Add(App("rep", "p1", "type.report", S::Deployed));
  // Its type is not a reporting one, so it is settled as Completed without a patch.
  Add(App("quiet", "p2", "type.a", S::Deployed));
  auto failed = App("bad", "p2", "type.a", S::Error);
  failed.DeploymentError = NewDeploymentError("ErrPolicyRejected", "Policy was rejected err: no");
  Add(failed);
  // The later time is stored first, so taking the first schedule instead of the earliest would
  // fail the check below.
  ASSERT_FALSE(h.storage->AddSchedule({"s1", "app-rep", "rep", "p1", "2030-01-01T10:00:00Z"}));
  ASSERT_FALSE(h.storage->AddSchedule({"s2", "app-rep", "rep", "p1", "2030-01-01T09:00:00Z"}));

  ASSERT_FALSE(h.manager->Report());

  EXPECT_EQ(Reported(), (std::vector<std::string>{"rep deployed", "bad error"}));
  const auto& rep = h.polm->patches[0];
  EXPECT_EQ(rep.sequenceID, 7);
  ASSERT_TRUE(rep.nextRunTime);
  EXPECT_EQ(FormatRFC3339(*rep.nextRunTime), "2030-01-01T09:00:00Z");
  EXPECT_TRUE(rep.errors.empty());
  ASSERT_EQ(h.polm->patches[1].errors.size(), 1u);
  EXPECT_EQ(h.polm->patches[1].errors[0], *failed.DeploymentError);
  // No schedule was stored for this application, hence no next run time.
  EXPECT_FALSE(h.polm->patches[1].nextRunTime);
  EXPECT_EQ(StatusOf("rep"), S::Completed);
  EXPECT_EQ(StatusOf("quiet"), S::Completed);
  EXPECT_EQ(StatusOf("bad"), S::CompletedWithError);
  // Three records against two patches: the quiet application is settled and logged too.
  EXPECT_EQ(RecordsWith(*h.sink, "Report: completed").size(), 3u);
}

TEST_F(ReportTest, APolicyManagerFailureLeavesTheRestForTheNextReport) {
  Add(App("d1", "p1", "type.report", S::Deployed));
  Add(App("d2", "p1", "type.report", S::Deployed));
  Add(App("d3", "p1", "type.report", S::Deployed));
  Add(App("e1", "p2", "type.a", S::Error));
  // With d2 refused, d1 is already settled, d3 is never reached, and e1 waits because the Error
  // pass comes after the Deployed one.
  h.polm->refused = {"d2"};

  EXPECT_EQ(h.manager->Report().message(),
            "reporting application status: got 500 while reporting status. Response: down");
  EXPECT_EQ(StatusOf("d1"), S::Completed);
  EXPECT_EQ(StatusOf("d2"), S::Deployed);
  EXPECT_EQ(StatusOf("d3"), S::Deployed);
  EXPECT_EQ(StatusOf("e1"), S::Error);
  EXPECT_EQ(RecordsWith(*h.sink, "Report: Failed to report application status")[0]["app_id"], "app-d2");

  h.polm->refused.clear();
  // Starts again from what storage holds: d2 and d3 are still Deployed and e1 still in Error,
  // while d1 is Completed and no longer selected.
  ASSERT_FALSE(h.manager->Report());
  EXPECT_EQ(StatusOf("d2"), S::Completed);
  EXPECT_EQ(StatusOf("d3"), S::Completed);
  EXPECT_EQ(StatusOf("e1"), S::CompletedWithError);
  // A failed application without a stored error record is reported as failed, with a generic
  // record.
  EXPECT_EQ(Reported().back(), "e1 error");
  ASSERT_EQ(h.polm->patches.back().errors.size(), 1u);
  EXPECT_EQ(h.polm->patches.back().errors[0],
            NewDeploymentError("ErrDeploymentFailed", "Deployment failed; no error was recorded"));
}

TEST_F(ReportTest, NothingToReportAndStorageFailures) {
  ASSERT_FALSE(h.manager->Report());
  auto nothing = RecordsWith(*h.sink, "Report: Nothing to report");
  // One record for each status Report goes through, Deployed first.
  ASSERT_EQ(nothing.size(), 2u);
  EXPECT_EQ(nothing[0]["status"], "deployed");
  EXPECT_EQ(nothing[1]["status"], "error");
  EXPECT_TRUE(h.polm->patches.empty());

  Add(App("d", "p", "type.report", S::Deployed));
  // Schedules are read before POLM is called, so this failure sends no patch.
  h.storage->FailOp("GetSchedulesForApp");
  EXPECT_EQ(h.manager->Report().message(),
            "reporting application status: failed to get schedules for app app-d (GetSchedulesForApp)");
  h.storage->Heal();
  h.storage->FailOp("UpdateApplication");
  EXPECT_EQ(h.manager->Report().message(), "reporting application status: UpdateApplication");
  // Reported but not settled: the next report sends it again.
  h.storage->Heal();
  ASSERT_FALSE(h.manager->Report());
  // One patch came from the report whose update failed and one from its repeat.
  EXPECT_EQ(h.polm->patches.size(), 2u);
  h.storage->FailOp("GetApplicationsByStatus");
  EXPECT_EQ(h.manager->Report().message(), "getting applications for reporting: GetApplicationsByStatus");
}

// Without a deployment error, ToAdd is sent as deployed, yet the stored status must not move to
// Completed.
TEST_F(ReportTest, ASingleApplicationReportKeepsAPendingStatus) {
  Add(App("w", "p", "type.report", S::ToAdd));
  ASSERT_FALSE(h.manager->ReportApp("app-w"));
  EXPECT_EQ(Reported(), std::vector<std::string>{"w deployed"});
  EXPECT_EQ(StatusOf("w"), S::ToAdd);
  EXPECT_EQ(RecordsWith(*h.sink, "Report: preserving pending application status").size(), 1u);
  EXPECT_EQ(h.manager->ReportApp("nope").message(), "getting application by id: entity not found");
}

}  // namespace
}  // namespace plovet::manager
