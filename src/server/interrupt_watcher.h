#pragma once

#include <functional>

namespace plovet::server {

// Blocks the interrupt signal (SIGINT) in the calling thread and in every thread it starts
// afterwards, so that only the watcher receives it. Call before any other thread exists: `main`
// calls it first thing for the service; calling it again does no harm.
void BlockInterrupt();

// Starts a thread of its own that waits for one SIGINT and then runs `onInterrupt`. Other
// termination signals keep their default effect.
void WatchInterrupt(std::function<void()> onInterrupt);

}  // namespace plovet::server
