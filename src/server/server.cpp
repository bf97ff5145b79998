#include "server/server.h"

#include <thread>
#include <utility>

#include "loop/select.h"
#include "loop/sleep.h"
#include "loop/ticker.h"
#include "loop/watchdog_feed.h"
#include "server/listen_address.h"
#include "server/peer_gate.h"
#include "server/routes.h"

namespace plovet::server {

namespace {

constexpr Duration kPublishDelay = std::chrono::seconds(2);
constexpr Duration kRegistrationPoll = std::chrono::seconds(10);
// Unregistered polls between two checks for applications left to revoke.
constexpr int kPollsPerRevocation = 10;
// For requests in progress when Run gives up before the service loop started.
constexpr Duration kServeShutdownDeadline = std::chrono::seconds(5);

const Error& ErrContextCanceled() {
  static const Error err("context canceled");
  return err;
}

}  // namespace

Server::Server(ServerSettings settings, ServerParts parts) : settings_(std::move(settings)), parts_(std::move(parts)) {
  if (parts_.logger == nullptr) parts_.logger = log::Logger::Discard();
  port_ = settings_.Port;
  if (parts_.keepAlive == nullptr) parts_.keepAlive = std::make_shared<loop::KeepAlive>(parts_.timers, parts_.notifier);
}

Result<std::unique_ptr<Server>> Server::Create(ServerSettings settings, ServerParts parts) {
  std::unique_ptr<Server> server(new Server(std::move(settings), std::move(parts)));
  Server* self = server.get();
  HandlerDeps deps{self->parts_.manager, self->parts_.gardix, self->parts_.parseFeaturesReply, self->parts_.logger,
                   self->stopping_};
  if (self->parts_.metricsPage != nullptr) {
    self->parts_.metricsPage->SetRegistered([self] { return self->RegistrationCompleted(); });
  }
  deps.metricsPage = self->parts_.metricsPage;
  deps.steps = self->parts_.steps;
  deps.pushLedger = self->parts_.pushLedger;
  deps.plans = self->parts_.plans;
  auto permitted = PermittedPeers::FromConfigured(self->settings_.LocalApiUsers, self->settings_.LocalApiAllowRemote);
  if (!permitted) return Fail(permitted.error());
  auto permittedPeers = std::make_shared<const PermittedPeers>(std::move(*permitted));
  auto admitPeer = AdmitPermittedPeers(
      permittedPeers, std::make_shared<RefusalReporter>(self->parts_.logger, self->parts_.clock));
  auto routes = InitRoutes(self->settings_.BaseURL, std::make_shared<Handlers>(std::move(deps)),
                           [self] { return self->RegistrationCompleted(); }, self->parts_.logger,
                           std::move(admitPeer), self->parts_.apiStats);
  if (!routes) return Fail(routes.error());
  net::ServerOptions options;
  options.read_timeout = std::chrono::seconds(5);
  options.write_timeout = std::chrono::seconds(60);
  options.idle_timeout.reset();  // idle connections are never closed for idleness
  options.max_body_bytes = self->settings_.MaxBodyBytes;
  // A burst of large requests leaves free memory spread over the allocator's heaps: it is given
  // back once the API has been quiet for a moment.
  options.release_memory_after = std::chrono::seconds(2);
  // Guarded routes refuse peers at the request head, before any body is read.
  options.admission = std::make_shared<HeadGate>(*routes, permittedPeers);
  options.clock = self->parts_.clock;
  options.peer_identifier = self->parts_.peerIdentifier;
  if (!options.peer_identifier) options.peer_identifier = std::make_shared<net::KernelPeerIdentifier>();
  self->http_ = std::make_unique<net::Server>(Router::AsHandler(*routes), options, self->parts_.logger);
  return server;
}

Server::~Server() {
  Shutdown(Duration::zero());
  http_.reset();
}

Error Server::Shutdown(Duration deadline) {
  withdrawTextfile();
  stopping_->Stop();
  ctx_.Stop();
  if (parts_.pauses != nullptr) parts_.pauses->Stop();
  return http_->Shutdown(deadline);
}

Error Server::Run() {
  const ListenAddress listen = ListenAddress::FromConfigured(settings_.Address);
  listen.WarnIfExposed(*parts_.logger);
  if (Error err = http_->ListenTcp(listen.host, settings_.Port)) return err;
  if (settings_.Port == 0) port_ = http_->port();
  const std::string address = listen.Published(port_.load());

  if (!loop::SleepFor(*parts_.timers, kPublishDelay, &ctx_)) return ErrContextCanceled();
  if (Error err = parts_.orvaneClient->UpdateUnitInfo(settings_.UnitName, address)) return err;

  if (Error err = http_->Start()) return err;
  if (parts_.notifier != nullptr) parts_.notifier->Ready();

  auto registration = waitForOrvane(ctx_);
  if (!registration) {
    ctx_.Stop();
    // Nothing serves once Run has returned, and the start-up revocation's step may have written
    // the metrics file.
    http_->Shutdown(kServeShutdownDeadline);
    withdrawTextfile();
    return Error("waitForOrvane failed: " + registration.error().message());
  }

  if (parts_.gardix->CheckGardix(registration->cloud)) parts_.gardix->SetGardixEnabled(false);
  std::thread syncLoop([this] { parts_.syncLoop->ProcessSyncLoop(ctx_); });
  std::thread scoringLoop;
  if (parts_.gardix->GardixEnabled()) scoringLoop = std::thread([this] { parts_.gardix->ScoringLoop(ctx_); });

  Error served = http_->Wait();
  ctx_.Stop();
  syncLoop.join();
  if (scoringLoop.joinable()) scoringLoop.join();
  withdrawTextfile();
  if (served) return Error("server error: " + served.message());
  return {};
}

// A stopped service's page would pass for a running one's: the file goes with the service.
void Server::withdrawTextfile() {
  if (parts_.textfile == nullptr) return;
  if (Error err = parts_.textfile->Withdraw()) {
    parts_.logger->Warn("Could not remove the metrics file", {log::Str("path", parts_.textfile->path()), log::Err(err)});
  }
}

Result<RegistrationState> Server::waitForOrvane(loop::StopSignal& ctx) {
  const log::Logger& logger = *parts_.logger;
  logger.Info("Waiting for orvane to registration...");
  loop::Ticker ticker(*parts_.timers, kRegistrationPoll);
  // The manager's loop does not run yet: until it does, this wait and the exchanges of its thread
  // keep the watchdog fed, however long the agent stays unregistered. A poll or a revocation that
  // hangs stops the feed.
  loop::WatchdogFeed watchdog(*parts_.timers, parts_.keepAlive);
  int unregisteredPolls = 0;
  for (;;) {
    bool ticked = false;
    bool stopped = false;
    loop::Select wait;
    wait.On(ctx, [&stopped] { stopped = true; }).On(ticker.C(), [&ticked] { ticked = true; });
    watchdog.AttachTo(wait);
    wait.Wait();
    if (stopped) return Fail(ErrContextCanceled());
    if (!ticked) continue;

    auto registration = parts_.orvaneClient->GetOrvaneRegistration();
    if (!registration) {
      logger.Error("waitForOrvane: failed to get orvane registration", {log::Err(registration.error())});
      continue;
    }
    if (registration->registered) {
      logger.Info("orvane is registered on cloud");
      registrationCompleted_ = 1;
      ticker.Stop();
      return *registration;
    }
    if (unregisteredPolls == kPollsPerRevocation) {
      if (Error err = revokeAllApplicationsIfAny()) {
        ticker.Stop();
        return Fail(Error("revoking applications: " + err.message()));
      }
      unregisteredPolls = 0;
    }
    ++unregisteredPolls;
  }
}

Error Server::revokeAllApplicationsIfAny() {
  auto empty = parts_.revoker->IsEmpty();
  if (!empty) return Error("checking database is empty: " + empty.error().message());
  if (*empty) return {};
  if (Error err = parts_.revoker->MarkAllApplicationsForRevoke()) {
    return Error("marking all applications for revoke: " + err.message());
  }
  if (Error err = parts_.revoker->DeployPolicyStateToUnits()) {
    return Error("deploying policy state to units: " + err.message());
  }
  return {};
}

}  // namespace plovet::server
