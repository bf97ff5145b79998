#include "server/interrupt_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace plovet::server {

namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockInterrupt() {
  sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchInterrupt(std::function<void()> onInterrupt) {
  std::thread([onInterrupt = std::move(onInterrupt)] {
    sigset_t set = InterruptSet();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
    onInterrupt();
  }).detach();
}

}  // namespace plovet::server
