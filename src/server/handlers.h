#pragma once

#include <memory>

#include "log/logger.h"
#include "manager/plan_requests.h"
#include "loop/stop_signal.h"
#include "manager/push_ledger.h"
#include "metrics/metrics_page.h"
#include "metrics/step_stats.h"
#include "net/message.h"
#include "server/api.h"
#include "server/feature_notices.h"

namespace plovet::server {

// What the handlers work with.
struct HandlerDeps {
  std::shared_ptr<ManagerAPI> manager;
  std::shared_ptr<MetricsTrigger> gardix;
  FeaturesReplyParser parseFeaturesReply;
  std::shared_ptr<const log::Logger> logger;
  // Stopped when the server shuts down, so that handlers waiting for the loop give up.
  std::shared_ptr<loop::StopSignal> stopping;
  // The metrics page and the last steps; their routes answer 404 when null.
  std::shared_ptr<const metrics::MetricsPage> metricsPage = nullptr;
  std::shared_ptr<const metrics::StepStats> steps = nullptr;
  // The push's outcomes and retries; its route answers 404 when null.
  std::shared_ptr<const manager::PushLedger> pushLedger = nullptr;
  // Plans of the next pull; their route answers 404 when null.
  std::shared_ptr<manager::PlanRequests> plans = nullptr;
};

// The handlers of the local API. Each only checks the request, hands the work to the manager and
// answers. Called from the request threads, several at once.
class Handlers {
 public:
  explicit Handlers(HandlerDeps deps);

  net::Response healthzHandler(const net::Request& request) const;
  net::Response sync(const net::Request& request) const;
  net::Response scheduleHandle(const net::Request& request) const;
  net::Response runNow(const net::Request& request) const;
  net::Response InvalidateFeatures(const net::Request& request) const;
  net::Response UpdateAvailableFeatures(const net::Request& request) const;
  // The metrics page (Prometheus text format 0.0.4) and the last run of each step (JSON).
  net::Response metrics(const net::Request& request) const;
  net::Response lastSteps(const net::Request& request) const;
  // What the push did since the start and the applications it retries or gave up on (JSON;
  // deployments_handler.cpp).
  net::Response deployments(const net::Request& request) const;
  // What the next pull would change (plan_handler.cpp).
  net::Response plan(const net::Request& request) const;

 private:
  net::Response fail(const Error& err) const;
  net::Response noticeAnswer(FeatureNotices::Outcome outcome) const;

  HandlerDeps deps_;
  // Bounds the requests that wait for the loop with a feature notice.
  std::shared_ptr<FeatureNotices> notices_;
};

}  // namespace plovet::server
