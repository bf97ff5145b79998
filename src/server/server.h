#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "log/logger.h"
#include "loop/keep_alive.h"
#include "loop/service_notifier.h"
#include "loop/stop_signal.h"
#include "manager/plan_requests.h"
#include "loop/timers.h"
#include "metrics/api_stats.h"
#include "metrics/metrics_page.h"
#include "manager/push_ledger.h"
#include "metrics/step_stats.h"
#include "metrics/textfile.h"
#include "net/server.h"
#include "server/parts.h"

namespace plovet::server {

// The pieces a Server runs.
struct ServerParts {
  std::shared_ptr<AgentCore> orvaneClient;
  std::shared_ptr<ManagerAPI> manager;
  std::shared_ptr<SyncLoop> syncLoop;
  std::shared_ptr<LeftoverRevoker> revoker;
  std::shared_ptr<Scoring> gardix;
  FeaturesReplyParser parseFeaturesReply;
  std::shared_ptr<const log::Logger> logger;
  // Time of the pause before publishing and of the registration poll.
  std::shared_ptr<loop::Timers> timers;
  // Told when the service is ready; none when null.
  std::shared_ptr<loop::ServiceNotifier> notifier;
  // Fed by the registration wait's progress (the manager's loop takes it over); when null, one of
  // the server's own on `notifier`.
  std::shared_ptr<loop::KeepAlive> keepAlive;
  // Ends the retrying transports' pauses when the server shuts down; none when null.
  std::shared_ptr<loop::StopSignal> pauses;
  // Collaborators of the parts above that live as long as the server (clients, gateways, storage).
  std::vector<std::shared_ptr<const void>> owned;
  // The open metrics and last-steps routes and the counts of the local API's answers; each is
  // left out when null.
  std::shared_ptr<metrics::MetricsPage> metricsPage = nullptr;
  std::shared_ptr<const metrics::StepStats> steps = nullptr;
  // What the push retries or gave up on, for the guarded deployments route (404 when null).
  std::shared_ptr<const manager::PushLedger> pushLedger = nullptr;
  std::shared_ptr<metrics::ApiStats> apiStats = nullptr;
  // The metrics textfile, withdrawn when the server stops or its run ends; none when null.
  std::shared_ptr<metrics::MetricsTextfile> textfile = nullptr;
  // Plans of the next pull, for their guarded route; left out when null.
  std::shared_ptr<manager::PlanRequests> plans = nullptr;
  // Who sends each request to the local API; the kernel's answer when null.
  std::shared_ptr<const net::PeerIdentifier> peerIdentifier;
  // Times the records of refused peers; the system clock when null.
  std::shared_ptr<const Clock> clock;
};

struct ServerSettings {
  std::string UnitName;
  std::string Address;
  int Port = 0;
  std::string BaseURL;
  // The largest request body the API reads; a larger one answers 400.
  size_t MaxBodyBytes = 1u << 20;
  // Users (names or ids) besides root whose processes may use the guarded routes.
  std::vector<std::string> LocalApiUsers{};
  // Serve the guarded routes to peers on other hosts (only reachable with a non-loopback address).
  bool LocalApiAllowRemote = false;
};

// Server is the running service: the local API over TCP, the registration wait and the start of
// the loops once the agent core is registered. Run blocks on one thread; RegistrationCompleted,
// Port and Shutdown may be called from any thread.
class Server {
 public:
  // Builds the routes; a base URL that is not an absolute path is refused.
  static Result<std::unique_ptr<Server>> Create(ServerSettings settings, ServerParts parts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens, publishes the address, serves, waits for the registration and starts the loops;
  // returns when the HTTP server stops serving (after Shutdown) or the registration wait fails.
  Error Run();
  bool RegistrationCompleted() const { return registrationCompleted_.load() != 0; }
  // The port listened on: the configured one, or the chosen one once Run listens with port 0.
  int Port() const { return port_.load(); }
  // Stops serving: requests in progress may finish within `deadline`; the loops are told to stop.
  Error Shutdown(Duration deadline);

 private:
  Server(ServerSettings settings, ServerParts parts);

  Result<RegistrationState> waitForOrvane(loop::StopSignal& ctx);
  void withdrawTextfile();
  Error revokeAllApplicationsIfAny();

  ServerSettings settings_;
  ServerParts parts_;
  std::shared_ptr<loop::StopSignal> stopping_ = std::make_shared<loop::StopSignal>();
  std::unique_ptr<net::Server> http_;
  std::atomic<int32_t> registrationCompleted_{0};
  std::atomic<int> port_{0};
  // The loops' context: stopped when Run ends or the server shuts down.
  loop::StopSignal ctx_;
};

}  // namespace plovet::server
