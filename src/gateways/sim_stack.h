#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gateways/orvane/client.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"
#include "sim/orvane_sim.h"
#include "testing/fakes.h"

namespace plovet::testing {

// SimStack is the real road of a gateway request for integration tests: the in-process stand-in
// on a temporary unix socket, the HTTP client on that socket, the unit's sign-on client and the
// retrying transport (its pauses go to a fake sleeper, so retries cost no time).
class SimStack {
 public:
  // Starts everything; check ok() (failures are reported as test failures). With `exchangeLimit`
  // the HTTP client bounds each whole exchange, and the stand-in's fault delays pass for real.
  explicit SimStack(sim::Json scenario, int maxRetryCount = 0, std::optional<Duration> exchangeLimit = std::nullopt) {
    sim::SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    options.scenario = std::move(scenario);
    if (!exchangeLimit) options.sleeper = sleeper_;
    auto started = sim::OrvaneSim::Start(std::move(options));
    if (!started) {
      ADD_FAILURE() << "stand-in: " << started.error().message();
      return;
    }
    sim_ = std::move(*started);
    ipc::LocalClientOptions http_options;
    http_options.socket_path = sim_->socket_path();
    http_options.timeout = exchangeLimit;
    auto http = std::make_shared<ipc::LocalClient>(http_options);
    su_orvane::Backend backend = su_orvane::NewBackend(http);
    auto sso = su_orvane::NewSSOClient("plovet", backend, backend, log::Logger::Discard());
    if (!sso) {
      ADD_FAILURE() << "sign-on: " << sso.error().message();
      return;
    }
    transport_ = gateways::orvane::NewClientWithRetry(*sso, log::Logger::Discard(), maxRetryCount,
                                                      std::chrono::seconds(1), sleeper_);
  }

  bool ok() const { return transport_ != nullptr; }
  sim::OrvaneSim& sim() { return *sim_; }
  std::shared_ptr<gateways::RetryableTransport> transport() const { return transport_; }
  // The requests the stand-in received for paths that start with `prefix`.
  std::vector<sim::RecordedRequest> RequestsUnder(const std::string& prefix) const {
    std::vector<sim::RecordedRequest> found;
    for (auto& r : sim_->Requests()) {
      if (r.path.starts_with(prefix)) found.push_back(std::move(r));
    }
    return found;
  }

 private:
  TempDir dir_;
  std::shared_ptr<FakeSleeper> sleeper_ = std::make_shared<FakeSleeper>();
  std::unique_ptr<sim::OrvaneSim> sim_;
  std::shared_ptr<gateways::RetryableTransport> transport_;
};

}  // namespace plovet::testing
