/*
 * Checks the feature bookkeeping of the manager against a harness with replaceable storage and
 * update controller. The tests set the manager's private lists through the probe, script the
 * controller's replies, and then compare application rows, recorded requests and counts of log
 * messages. Several tests make a number of calls on one harness, so later expectations depend on
 * the state that earlier calls left behind. Expected lists are compared with their order, which
 * pins the order in which features are gathered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/pull_test_support.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;
using Strings = std::vector<std::string>;

TEST(FeaturesTest, MissingFeaturesAreThoseNeitherAvailableNorInstalled) {
  struct Case {
    Strings available, installed, required, missing;
  };
  // The third case shows that duplicates in the request are kept, and the last that an empty
  // request gives an empty result whatever is known.
  const std::vector<Case> cases = {
      {{"A"}, {"B"}, {"A", "B", "C"}, {"C"}},
      {{}, {}, {"A", "B", "C"}, {"A", "B", "C"}},
      {{}, {}, {"C", "C"}, {"C", "C"}},
      {{"a"}, {}, {"A"}, {"A"}},  // names compare exactly
      {{"A"}, {"B"}, {}, {}},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps the lists of one from reaching the next.
    PullHarness h;
    h.probe.availableFeatures() = c.available;
    h.probe.installedFeatures() = c.installed;
    EXPECT_EQ(h.probe.featuresToInstall(c.required), c.missing);
  }
}

TEST(FeaturesTest, InstalledAndUsedFeaturesComeFromTheStatusesThatCount) {
  PullHarness h;
  // The fourth value lists the policy's features separated by bars, so P1 needs both a and b.
  h.storage->policies = {Pol({"P1", "t", true, "a|b"}), Pol({"P2", "t", true, "c"}), Pol({"P3", "t", true, "d"}),
                         Pol({"P4", "t", true, "e"}), Pol({"P5", "t", true, "f"})};
  h.storage->apps = {App({"1", "c", "P1"}, ApplicationStatus::Deployed), App({"2", "c", "P2"}, ApplicationStatus::ToDelete),
                     App({"3", "c", "P3"}, ApplicationStatus::Error), App({"4", "c", "P4"}, ApplicationStatus::ToAdd),
                     App({"5", "c", "P5"}, ApplicationStatus::Completed)};
  ASSERT_FALSE(h.probe.deduceInstalledFeaturesFromPolicies());
  // f leads although its row is last, because completed applications are read first. The d of the
  // failed application and the e of the one still to add are absent.
  EXPECT_EQ(h.probe.installedFeatures(), (Strings{"f", "a", "b", "c"}));
  // Here the order is that of the rows, and e counts because an application about to be added
  // already needs its feature.
  EXPECT_EQ(h.probe.deduceUsedFeatures().value(), (Strings{"a", "b", "c", "e", "f"}));

  // A policy that cannot be read ends the deduction with what was gathered before it.
  h.storage->failingFor = {{"GetPolicy", "P1"}};
  EXPECT_TRUE(h.probe.deduceInstalledFeaturesFromPolicies());
  // The completed application was read before the deployed one that needs P1, so f had been
  // gathered when the failure came.
  EXPECT_EQ(h.probe.installedFeatures(), Strings{"f"});
  // The same failure gives no list at all here.
  EXPECT_FALSE(h.probe.deduceUsedFeatures());
}

// Three applications with different needs: a needs C, b needs A and C, and n needs nothing. Since
// n starts out parked, its status shows whether a call reached the release step.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.storage->policies = {Pol({"PA", "t", true, "C"}), Pol({"PB", "t", true, "A|C"}), Pol({"PN"})};
    h.storage->apps = {App({"a", "c1", "PA"}, ApplicationStatus::ToAdd), App({"b", "c2", "PB"}, ApplicationStatus::ToUpdate),
                       App({"n", "c3", "PN"}, ApplicationStatus::ToAddAfterInstallation)};
  }
  ApplicationStatus Status(const char* context, const char* policy) { return h.Row(context, policy).Status; }
  PullHarness h;
};

// Parking and release happen within the one call, so the expected statuses are those after both
// steps.
TEST_F(InstallTest, PendingParksTheWaitingApplicationsAndReleasesThoseTheReplyCovers) {
  h.update->installReply = {OperationStatus::Pending, {"C"}, {}};
  h.probe.availableFeatures() = {"A"};  // known from before, but not in this reply
  // The id without a row stands between the two real ones to show that a failed lookup does not
  // stop the parking of b.
  h.probe.installFeatures({"A", "C"}, {"a", "missing", "b"});
  EXPECT_EQ(h.update->installs, (std::vector<Strings>{{"A", "C"}}));
  EXPECT_EQ(h.Count("Push: can't get application from storage"), 1u);
  // It was parked and then released again, because the reply names C, its only feature.
  EXPECT_EQ(Status("c1", "PA"), ApplicationStatus::ToAdd);
  // A is available from before, but the release looks only at the features of the reply, so b
  // still lacks A.
  EXPECT_EQ(Status("c2", "PB"), ApplicationStatus::ToUpdateAfterInstallation);
  EXPECT_EQ(Status("c3", "PN"), ApplicationStatus::ToAdd);  // needs nothing
  // The two releases are those of a and n.
  EXPECT_EQ(h.Count("Application is moved to new state since its requirements are fulfiled"), 2u);
  EXPECT_EQ(h.probe.availableFeatures(), (Strings{"A", "C"}));
}

// The three outcomes run one after another on the same rows, which works because the first two
// leave them unchanged.
TEST_F(InstallTest, OutcomesOtherThanPending) {
  h.update->installReply = {OperationStatus::NotReady, {}, {}};
  h.probe.installFeatures({"C"}, {"a"});
  EXPECT_EQ(h.Count("Push: Update Controller is not ready to serve requests at the moment"), 1u);
  EXPECT_EQ(Status("c1", "PA"), ApplicationStatus::ToAdd);
  // Still parked: after NotReady the release step is not reached, even for an application that
  // needs nothing.
  EXPECT_EQ(Status("c3", "PN"), ApplicationStatus::ToAddAfterInstallation);

  h.update->installReply = {OperationStatus::Error, {}, Error("POST failed")};
  h.probe.installFeatures({"C"}, {"a"});
  EXPECT_EQ(h.Count("Push: Could not install features"), 1u);
  EXPECT_EQ(Status("c1", "PA"), ApplicationStatus::ToAdd);

  // Done: the requested features become available; nothing is parked.
  h.update->installReply = {OperationStatus::Done, {}, {}};
  h.probe.installFeatures({"C"}, {"a"});
  EXPECT_EQ(h.probe.availableFeatures(), Strings{"C"});
  EXPECT_EQ(Status("c1", "PA"), ApplicationStatus::ToAdd);
  // Done does run the release step, so n leaves its parked status although the call did not name
  // it.
  EXPECT_EQ(Status("c3", "PN"), ApplicationStatus::ToAdd);
}

TEST_F(InstallTest, AFailedFeatureMovesTheParkedApplicationsThatNeedItToError) {
  h.storage->apps[1].Status = ApplicationStatus::ToUpdateAfterInstallation;
  // Nothing is available, so b lacks both A and C, but only C is reported as failed. The error
  // record therefore names C.
  ASSERT_FALSE(h.probe.featureSetUpdated({}, {"C"}));
  const model::Application& b = h.Row("c2", "PB");
  EXPECT_EQ(b.Status, ApplicationStatus::Error);
  ASSERT_TRUE(b.DeploymentError.has_value());
  EXPECT_EQ(b.DeploymentError->Domain, "General");
  EXPECT_EQ(b.DeploymentError->Code, "ErrFeatureInstallationFailed");
  EXPECT_EQ(b.DeploymentError->GetMessage(), "Failed to install feature: C");
  EXPECT_EQ(Status("c3", "PN"), ApplicationStatus::ToAdd);  // an empty report releases feature-less ones only
  // With the read by status failing, the report must return the error and not just log it.
  h.storage->failing = {"GetApplicationsByStatus"};
  EXPECT_TRUE(h.probe.featureSetUpdated({"C"}, {}));
}

// b goes back to its pending status although neither A nor C is available; startup only swaps
// statuses.
TEST_F(InstallTest, StartupReleasesParkedApplicationsWithoutLookingAtFeatures) {
  h.storage->apps[1].Status = ApplicationStatus::ToUpdateAfterInstallation;
  h.probe.moveApplicationsFromInstallingState();
  EXPECT_EQ(Status("c2", "PB"), ApplicationStatus::ToUpdate);
  EXPECT_EQ(Status("c3", "PN"), ApplicationStatus::ToAdd);
  EXPECT_EQ(h.Count("Startup: application updated"), 2u);
}

TEST(FeatureRemovalTest, UnusedFeaturesAreRequestedUntilTheControllerConfirms) {
  PullHarness h;
  // No application uses P2. It is there so that M counts as a managed feature.
  h.storage->policies = {Pol({"P1", "t", true, "B|E"}), Pol({"P2", "t", true, "M"})};
  h.storage->apps = {App({"1", "c", "P1"}, ApplicationStatus::Deployed)};
  h.probe.installedFeatures() = {"A", "B"};
  h.probe.featuresToRemove() = {"D"};
  h.probe.availableFeatures() = {"A", "X", "D"};
  // Pending: managed reported features are seeded, the removal is asked for again next time.
  h.update->removeReply = {OperationStatus::Pending, {"M", "Q", "M"}, {}};
  h.probe.requestRemoveUnusedFeatures();
  ASSERT_EQ(h.update->removals.size(), 1u);
  // A is installed but unused, and D is left from an earlier removal; B is still needed by P1.
  EXPECT_EQ(h.update->removals[0].first, (Strings{"A", "D"}));
  // The known features come first, in the order installed and then to be removed, followed by E,
  // which is used but not installed yet.
  EXPECT_EQ(h.update->removals[0].second, (Strings{"A", "B", "D", "E"}));
  EXPECT_EQ(h.probe.featuresToRemove(), (Strings{"A", "D"}));
  // M is added once although it was reported twice, and Q is left out because no policy names it.
  EXPECT_EQ(h.probe.availableFeatures(), (Strings{"A", "X", "D", "M"}));
  EXPECT_EQ(h.Count("Feature removal pending, will re-request until confirmed"), 1u);

  // A is no longer installed, yet the second request still names it, because the unconfirmed
  // removal is remembered in featuresToRemove.
  h.probe.installedFeatures() = {"B"};
  h.update->removeReply = {OperationStatus::Done, {}, {}};
  h.probe.requestRemoveUnusedFeatures();
  ASSERT_EQ(h.update->removals.size(), 2u);
  EXPECT_EQ(h.update->removals[1].first, (Strings{"A", "D"}));
  // The confirmed removal takes A and D out of the available features; X was not part of the
  // request and stays.
  EXPECT_EQ(h.probe.availableFeatures(), (Strings{"X", "M"}));
  EXPECT_EQ(h.probe.featuresToRemove(), Strings{});
  // Only B is left as known and it is in use, so the call returns before it reaches the
  // controller.
  h.probe.requestRemoveUnusedFeatures();
  EXPECT_EQ(h.update->removals.size(), 2u);  // nothing unused any more
}

TEST(FeatureRemovalTest, InvalidationStaysPendingUntilItSucceeds) {
  PullHarness h;
  h.storage->policies = {Pol({"P1", "t", true, "B"})};
  h.storage->apps = {App({"1", "c", "P1"}, ApplicationStatus::ToAdd)};
  h.update->invalidateError = Error("Update controller is not ready to serve the request");
  h.probe.invalidateInstalledFeatures();
  EXPECT_TRUE(h.probe.invalidateFeaturesPending());
  // The request was sent with the used features even though it failed, and B counts while its
  // application is still to be added.
  EXPECT_EQ(h.update->invalidations, (std::vector<Strings>{{"B"}}));
  // A default Error means success, so this second call clears the flag.
  h.update->invalidateError = Error();
  h.probe.invalidateInstalledFeatures();
  EXPECT_FALSE(h.probe.invalidateFeaturesPending());
  EXPECT_EQ(h.Count("Invalidate features succeeded"), 1u);
}

}  // namespace
}  // namespace plovet::manager
