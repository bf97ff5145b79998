#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log/rotating_file_sink.h"
#include "testing/fakes.h"

namespace plovet::log {
namespace {

namespace fs = std::filesystem;

TEST(RotatingFileSinkConcurrencyTest, ConcurrentRecordsStayWholeAcrossRotations) {
  testing::TempDir dir;
  auto clock = std::make_shared<testing::FakeClock>();
  RotatingFileOptions options;
  options.filename = dir.File("c.log");
  options.max_size_bytes = 4096;
  RotatingFileSink sink(options, clock);

  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        sink.Write("thread-" + std::to_string(t) + " line-" + std::to_string(i) + " padding-padding\n");
        if (i % 50 == 0) clock->Advance(std::chrono::milliseconds(1));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::map<std::string, int> seen;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) ++seen[line];
  }
  int total = 0;
  for (const auto& [line, count] : seen) {
    EXPECT_EQ(count, 1) << line;
    EXPECT_TRUE(line.starts_with("thread-") && line.ends_with(" padding-padding")) << line;
    total += count;
  }
  // Several rotations fall within one clock step; none may overwrite an earlier rotated file.
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
}  // namespace plovet::log
