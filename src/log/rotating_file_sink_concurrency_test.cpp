#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log/rotating_file_sink.h"
#include "log/write_failure_report.h"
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

// A compressor that holds every compression until it is released, then gzips for real.
class HeldCompressor {
 public:
  Compressor AsCompressor() {
    return [this](const std::string& src, const std::string& dst) {
      {
        std::unique_lock lock(mu_);
        ++started_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      return GzipFile(src, dst);
    };
  }
  // Bounded, so that a broken sink fails the test instead of hanging it.
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool released_ = false;
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RotatingFileSinkConcurrencyTest, WritesGoOnWhileARotatedFileIsCompressed) {
  testing::TempDir dir;
  auto clock = std::make_shared<testing::FakeClock>(std::chrono::sys_days{std::chrono::year{2026} / 9 / 8});
  RotatingFileOptions options;
  options.filename = dir.File("c.log");
  options.max_size_bytes = 8;
  options.compress = true;
  HeldCompressor compressor;
  auto sink = std::make_unique<RotatingFileSink>(options, clock, compressor.AsCompressor());

  ASSERT_FALSE(sink->TryWrite("first\n"));
  ASSERT_FALSE(sink->TryWrite("second\n"));  // rotates: "first" is to be compressed
  ASSERT_TRUE(compressor.WaitStarted(1));
  // The compression is held; writers are not.
  auto writer = std::async(std::launch::async, [&] { return sink->TryWrite("third\n"); });
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a write waited for the compression";
  EXPECT_FALSE(writer.get());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"c-2026-09-08T00-00-00.000.log", "c-2026-09-08T00-00-00.001.log",
                                                       "c.log"}));

  // The sink is destroyed while the compression is held: the destructor finishes it, and the
  // second rotated file, before it returns.
  auto destroyed = std::async(std::launch::async, [&] { sink.reset(); });
  compressor.Release();
  destroyed.get();
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"c-2026-09-08T00-00-00.000.log.gz",
                                                       "c-2026-09-08T00-00-00.001.log.gz", "c.log"}));
}

// Writers that fail and succeed at once, from several threads, on a clock that runs: every lost
// record is counted exactly once, in the episode (first failure to the first success after it) it
// belongs to, whose closing line counts at least what its other lines told; an episode that began
// too soon after the last line to be told is told by its closing line alone, with its cause.
TEST(WriteFailureReportConcurrencyTest, EveryLostRecordIsCountedOnceInItsEpisode) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto out = std::make_shared<MemorySink>();
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  {
    WriteFailureReport report(clock, out);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          if ((i + t) % 7 == 0) {
            report.Written();
          } else {
            report.Failed(Error("disk full"));
          }
          if (i % 10 == 0) clock->Advance(std::chrono::seconds(7));
        }
      });
    }
    for (auto& th : threads) th.join();
    report.Written();
  }
  int64_t episodeTold = 0, lostInAll = 0;
  for (const std::string& line : out->Lines()) {
    if (line == "log write error: disk full\n") {
      EXPECT_EQ(episodeTold, 0) << "an episode began before the last one ended";
      episodeTold = 1;
    } else if (int64_t n = 0; std::sscanf(line.c_str(), "log write error: %ld more records lost", &n) == 1) {
      episodeTold += n;
    } else if (std::sscanf(line.c_str(), "log write error: writing works again; %ld records were lost", &n) == 1) {
      EXPECT_GE(n, episodeTold) << line;
      if (episodeTold == 0) {
        EXPECT_TRUE(line.ends_with("lost: disk full\n")) << "an untold episode without its cause";
      }
      lostInAll += n;
      episodeTold = 0;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  int64_t failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) failures += (i + t) % 7 == 0 ? 0 : 1;
  }
  EXPECT_EQ(episodeTold, 0);
  EXPECT_EQ(lostInAll, failures);
}

}  // namespace
}  // namespace plovet::log
