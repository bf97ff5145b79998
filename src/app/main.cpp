#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "server/interrupt_watcher.h"

// How this process takes memory from the system and gives it back. Request bodies of up to a few
// MiB come and go on the local API's handler threads. A fixed threshold serves every block of
// 128 KiB or more from a mapping of its own, unmapped when freed (glibc's own threshold would rise
// towards 32 MiB after the first such block, leaving the next bursts in the heap for good), and
// two arenas keep the handler threads from each holding a heap of freed memory.
static void TuneAllocator() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

int main(int argc, char** argv) {
  TuneAllocator();
  std::vector<std::string> args(argv, argv + argc);
  // The service stops gracefully on SIGINT, taken by its interrupt watcher alone. The signal is
  // blocked here, before the configuration is read, the logger is built (a file log starts its
  // clean-up thread with the first record) or any other thread starts, so that every thread inherits
  // the mask. The other commands have no graceful path: SIGINT ends them at once, as by default.
  if (args.size() > 1 && args[1] == "run") plovet::server::BlockInterrupt();
  plovet::app::AppContext context{plovet::ProcessEnv(), std::cout, std::cerr, {}, nullptr};
  const int status = plovet::app::RunMain(args, context);
  std::cout.flush();
  return status;
}
