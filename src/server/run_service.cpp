#include "server/run_service.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "server/interrupt_watcher.h"
#include "server/new_server.h"
#include "server/systemd_notifier.h"

namespace plovet::server {

namespace {

constexpr Duration kShutdownDeadline = std::chrono::seconds(5);

// What the stop signal's watcher finds: nothing while the service is being built (the start-up
// exchanges with the agent core, the database's migrations), then the server to shut down.
struct Running {
  std::mutex mu;
  std::shared_ptr<Server> server;
};

}  // namespace

int RunService(const config::Config& config, std::shared_ptr<const log::Logger> logger,
               const std::string& programPath) {
  // Already blocked by `main` before any thread started; again for callers that did not.
  BlockInterrupt();
  auto notifier = std::make_shared<SystemdNotifier>();
  auto running = std::make_shared<Running>();
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  // Watched from the start, so that a stop during the start-up exchanges (each bounded only by its
  // time limit) ends the process at once. The watcher keeps the server alive: the process ends from
  // its thread, with status 0 whatever the shutdown returned. Before the server exists there is
  // nothing to drain: the database is left by its own transactions, whole or not at all.
  WatchInterrupt([running, logger, interrupted, notifier] {
    interrupted->store(true);
    logger->Info("Shutting down...");
    notifier->Stopping();
    std::shared_ptr<Server> server;
    {
      std::lock_guard lock(running->mu);
      server = running->server;
    }
    if (server != nullptr) server->Shutdown(kShutdownDeadline);
    logger->Sync();
    std::_Exit(0);
  });
  auto built = New(config, logger, programPath, notifier);
  if (!built) {
    // A stop may have cut the start-up short: the watcher ends the process.
    while (interrupted->load()) pause();
    logger->Error("Error while creating a server", {log::Err(built.error())});
    logger->Sync();
    return 1;
  }
  std::shared_ptr<Server> server = std::move(*built);
  {
    std::lock_guard lock(running->mu);
    running->server = server;
  }
  Error err = server->Run();
  // Once interrupted, the watcher ends the process when the shutdown is done.
  while (interrupted->load()) pause();
  notifier->Stopping();
  if (err) logger->Error("Error while running server", {log::Err(err)});
  logger->Sync();
  // A supervisor restarts a service that ends with an error; only a stop signal is a clean stop.
  return err ? 1 : 0;
}

}  // namespace plovet::server
