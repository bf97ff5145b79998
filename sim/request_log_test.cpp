/*
 * Checks that the memory limit bounds the snapshot but not the file, for a limit of none, one
 * below and one above the three requests added.
 */
#include "sim/request_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/fakes.h"

namespace plovet::sim {
namespace {

std::vector<std::string> Paths(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  return paths;
}

size_t FileLines(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Memory keeps only the latest requests; the file gets every one of them.
TEST(RequestLogTest, KeepsTheLatestInMemoryAndEveryRequestInTheFile) {
  testing::TempDir dir;
  for (size_t keep : {0u, 2u, 5u}) {
    SCOPED_TRACE(keep);
    // Each limit gets its own file, since OpenFile appends and a shared one would add up the line
    // counts.
    const std::string file = dir.File("requests-" + std::to_string(keep) + ".jsonl");
    RequestLog log(keep);
    ASSERT_FALSE(log.OpenFile(file));
    for (const char* path : {"/a", "/b", "/c"}) log.Add(RecordedRequest{"GET", path, path, {}, "", {}});
    std::vector<std::string> expected = {"/a", "/b", "/c"};
    // For a limit of 2 this erases up to end() - 2, which drops "/a" and leaves "/b", "/c".
    if (keep < expected.size()) expected.erase(expected.begin(), expected.end() - keep);
    EXPECT_EQ(Paths(log.Snapshot()), expected);
    EXPECT_EQ(FileLines(file), 3u);
    // Clearing empties memory without closing the log, so the next request is the only one kept,
    // or none for a limit of 0.
    log.Clear();
    log.Add(RecordedRequest{"GET", "/d", "/d", {}, "", {}});
    EXPECT_EQ(log.Snapshot().size(), keep == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace plovet::sim
