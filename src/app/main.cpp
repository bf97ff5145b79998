#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  // The few threads share two allocator arenas instead of one arena each (glibc's default allows
  // eight per core), so memory freed by one thread serves the others. Blocks from 128 KiB up (replies,
  // listings of many applications) are mapped on their own and given back when freed: a fixed
  // threshold keeps glibc from raising it after the first large block and then keeping such blocks.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::vector<std::string> args(argv, argv + argc);
  plovet::app::AppContext context{plovet::ProcessEnv(), std::cout, std::cerr, {}, nullptr};
  const int status = plovet::app::RunMain(args, context);
  std::cout.flush();
  return status;
}
