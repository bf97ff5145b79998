#pragma once

#include <functional>

namespace plovet::server {

// Blocks the stop signals (SIGINT, and SIGTERM that `kill` and `systemctl kill` send) in the calling
// thread and in every thread it starts afterwards, so that only the watcher receives them. Call
// before any other thread exists: `main` calls it first thing for the service; calling it again does
// no harm.
void BlockInterrupt();

// Starts a thread of its own that waits for one stop signal and then runs `onInterrupt`. Other
// termination signals keep their default effect.
void WatchInterrupt(std::function<void()> onInterrupt);

}  // namespace plovet::server
