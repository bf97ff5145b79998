#include "manager/recorded_steps.h"

#include <gtest/gtest.h>

#include "manager/fake_loop_steps.h"
#include "manager/fake_step_recorder.h"

namespace plovet::manager {
namespace {

TEST(RecordedStepsTest, EachStepIsRecordedAroundTheWorkWithItsError) {
  auto inner = std::make_shared<testing::FakeLoopSteps>();
  auto recorder = std::make_shared<testing::FakeStepRecorder>();
  RecordedSteps steps(inner, recorder);
  inner->Fail("deploy", Error("units down"));
  inner->OnStep("pull", [&] { EXPECT_EQ(recorder->TakeEvents(), std::vector<std::string>{"start pull"}); });

  EXPECT_FALSE(steps.SyncPolicyStateWithPOLM());
  EXPECT_EQ(steps.DeployPolicyStateToUnits().message(), "units down");  // passed on as it was
  EXPECT_FALSE(steps.Report());
  EXPECT_FALSE(steps.ReportApp("a"));
  EXPECT_FALSE(steps.Run(runNowParams{"pol", {}, "", "", "", "", ""}));
  steps.InvalidateInstalledFeatures();
  EXPECT_FALSE(steps.FeatureSetUpdated({"f"}, {}));
  // Start-up work and the revocation of everything are not steps of their own.
  steps.PrepareLoop();
  EXPECT_FALSE(steps.MarkAllApplicationsForRevoke());

  EXPECT_EQ(recorder->TakeEvents(),
            (std::vector<std::string>{"end pull", "start push", "end push: units down", "start report", "end report",
                                      "start report_app", "end report_app", "start run_on_demand", "end run_on_demand",
                                      "start feature_update", "end feature_update", "start feature_update",
                                      "end feature_update"}));
  EXPECT_EQ(inner->Take(), (std::vector<std::string>{"pull", "deploy", "report", "report-app a", "run pol",
                                                     "invalidate", "features +f", "prepare", "mark"}));
}

// A step that went on past work it could not do is recorded with that shortfall; the loop still
// gets the step's own result.
TEST(RecordedStepsTest, AShortfallIsRecordedAsTheErrorOfAStepThatReturnedNone) {
  auto inner = std::make_shared<testing::FakeLoopSteps>();
  auto recorder = std::make_shared<testing::FakeStepRecorder>();
  RecordedSteps steps(inner, recorder);
  inner->shortfall = Error("could not store 2 of 2 new applications: database or disk is full");
  EXPECT_FALSE(steps.SyncPolicyStateWithPOLM());
  EXPECT_FALSE(steps.DeployPolicyStateToUnits());  // taken by the step it belongs to
  inner->shortfall = Error("could not store 1 of 1 new applications: disk I/O error");
  inner->Fail("pull", Error("fetching centralized applications: 503"));
  EXPECT_EQ(steps.SyncPolicyStateWithPOLM().message(), "fetching centralized applications: 503");
  EXPECT_EQ(recorder->TakeEvents(),
            (std::vector<std::string>{"start pull", "end pull: could not store 2 of 2 new applications: database or disk is full",
                                      "start push", "end push", "start pull",
                                      "end pull: fetching centralized applications: 503"}));
}

}  // namespace
}  // namespace plovet::manager
