// The update controller gateway over the real sign-on client and retrying transport, against the
// in-process agent core stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/orvane/client.h"
#include "gateways/updatectrl/client.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"
#include "sim/orvane_sim.h"
#include "sim/update_controller_service.h"
#include "testing/fakes.h"

namespace plovet::gateways::updatectrl {
namespace {

using ::testing::ElementsAre;

// Builds the whole stack anew for each test: a simulator on a socket in a temporary directory, a
// LocalClient on that socket, the sign-on client over it, the retrying transport, and the gateway
// on top.
class UpdateCtrlSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    // "base" starts out installed and "broken" is set to fail; the expectations of the test rest
    // on these two names.
    options.scenario = sim::Json::parse(R"({"services":{"update_controller":{"installed":["base"],"failing":["broken"]}}})");
    auto started = sim::OrvaneSim::Start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    sim_ = std::move(*started);
    ipc::LocalClientOptions clientOptions;
    clientOptions.socket_path = sim_->socket_path();
    su_orvane::Backend backend = su_orvane::NewBackend(std::make_shared<ipc::LocalClient>(clientOptions));
    auto sso = su_orvane::NewSSOClient("plovet", backend, backend, logger_);
    ASSERT_TRUE(sso) << sso.error().message();
    // The 2 is the number of retries, so a request that keeps failing with a retried code is sent
    // three times.
    client_ = std::make_unique<Client>(orvane::NewClientWithRetry(*sso, logger_, 2, std::chrono::seconds(1), sleeper_),
                                       logger_);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the simulator may not exist.
    if (sim_) {
      EXPECT_FALSE(sim_->Stop());
    }
  }

  ::plovet::testing::TempDir dir_;
  std::shared_ptr<::plovet::testing::FakeSleeper> sleeper_ = std::make_shared<::plovet::testing::FakeSleeper>();
  std::shared_ptr<const log::Logger> logger_ = log::Logger::Discard();
  std::unique_ptr<sim::OrvaneSim> sim_;
  std::unique_ptr<Client> client_;
};

TEST_F(UpdateCtrlSimTest, InstallRemoveAndInvalidateAgainstTheStandIn) {
  // Gives access to the controller's own state, so the test can check the effect of a call and not
  // just its reply.
  auto controller = sim_->ServiceAs<sim::UpdateControllerService>("update_controller");
  FeatureChange done = client_->Install({"base"});
  EXPECT_EQ(done.status, OperationStatus::Done);

  // One request with a good and a failing feature is still accepted as a whole. The reply names
  // "vpn" as available, and "broken" is missing from both the result and the installed set.
  FeatureChange pending = client_->Install({"vpn", "broken"});
  EXPECT_EQ(pending.status, OperationStatus::Pending);
  EXPECT_THAT(pending.features, ElementsAre("vpn"));
  EXPECT_THAT(controller->Installed(), ElementsAre("base", "vpn"));

  // The current list still names "vpn" here, yet the removal takes effect and leaves "base".
  EXPECT_EQ(client_->Remove({"vpn"}, {"base", "vpn"}).status, OperationStatus::Done);
  EXPECT_THAT(controller->Installed(), ElementsAre("base"));
  EXPECT_FALSE(client_->Invalidate({"base"}));
  EXPECT_EQ(controller->LastInvalidation(), sim::Json::parse(R"(["base"])"));

  // 409 is retried by the transport first and then reported as not ready; 200 is refused.
  ASSERT_FALSE(sim_->MergeScenario(sim::Json::parse(
      R"({"services":{"update_controller":{"lsFeatures":{"status":200,"body":"ok"},"invalidateFeatures":{"status":409}}}})")));
  // Forgets the requests made so far, so that the count below covers the one Invalidate call.
  sim_->ClearRequests();
  EXPECT_EQ(client_->Invalidate({"base"}).message(), "Update controller is not ready to serve the request");
  EXPECT_EQ(sim_->Requests().size(), 3u) << "one attempt and two retries";
  // Install is answered by the "lsFeatures" override and Invalidate by "invalidateFeatures", which
  // is how one scenario can serve both refusals.
  FeatureChange refused = client_->Install({"x"});
  EXPECT_EQ(refused.status, OperationStatus::Error);
  EXPECT_EQ(refused.error.message(), "feature change request rejected: http code is 200, body is 'ok'");
}

}  // namespace
}  // namespace plovet::gateways::updatectrl
