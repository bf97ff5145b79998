#pragma once

#include <signal.h>

namespace plovet::sim {

// StopSignals is how a stand-in's main waits to be stopped: built first, before any thread starts,
// it blocks SIGINT and SIGTERM in every thread (and ignores SIGPIPE), so that Wait alone takes them.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }

  // Wait returns once SIGINT or SIGTERM has arrived.
  void Wait() const {
    int received = 0;
    while (sigwait(&set_, &received) != 0) {
    }
  }

 private:
  sigset_t set_;
};

}  // namespace plovet::sim
