#include "server/run_service.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "server/interrupt_watcher.h"
#include "server/new_server.h"
#include "server/systemd_notifier.h"

namespace plovet::server {

namespace {

constexpr Duration kShutdownDeadline = std::chrono::seconds(5);

}  // namespace

int RunService(const config::Config& config, std::shared_ptr<const log::Logger> logger,
               const std::string& programPath) {
  // Already blocked by `main` before any thread started; again for callers that did not.
  BlockInterrupt();
  auto notifier = std::make_shared<SystemdNotifier>();
  auto built = New(config, logger, programPath, notifier);
  if (!built) {
    logger->Error("Error while creating a server", {log::Err(built.error())});
    logger->Sync();
    return 1;
  }
  std::shared_ptr<Server> server = std::move(*built);
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  // The watcher keeps the server alive: the process ends from its thread.
  WatchInterrupt([server, logger, interrupted, notifier] {
    interrupted->store(true);
    logger->Info("Shutting down...");
    notifier->Stopping();
    server->Shutdown(kShutdownDeadline);
    std::_Exit(0);
  });
  Error err = server->Run();
  // Once interrupted, the watcher ends the process when the shutdown is done.
  while (interrupted->load()) pause();
  notifier->Stopping();
  if (err) logger->Error("Error while running server", {log::Err(err)});
  logger->Sync();
  // A supervisor restarts a service that ends with an error; only the interrupt is a clean stop.
  return err ? 1 : 0;
}

}  // namespace plovet::server
