// history-size: writes a number of typical events (default 100000) through the history writer, in
// batches as large as a push of many applications makes them, and prints the history file's size
// (the database file and its write-ahead log) with the default bounds and without any bound, and
// the writer's CPU time per event.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_dir.h"
#include "history/history_writer.h"

namespace {

using plovet::history::Event;

Event Typical(int i) {
  // Refusals and deployments of applications of 20 types, as the whole-service benchmark has them.
  Event e;
  e.step = "push";
  const bool refused = i % 10 == 0;
  e.kind = refused ? "deploy_refused" : "deployed";
  e.applicationId = "3f1b2c4d-5e6f-4a8b-9c0d-" + std::to_string(100000000000 + i);
  e.policyType = "policy.bench.type" + std::to_string(i % 20);
  e.policyId = "7a8b9c0d-1e2f-4a3b-8c4d-" + std::to_string(200000000000 + i / 2);
  e.contextId = "machine-" + std::to_string(i % 2);
  e.sequenceId = 1 + i % 7;
  e.status = refused ? "error" : "deployed";
  if (refused) {
    e.httpStatus = 400;
    e.code = "INVALID_RULE";
    e.message = "port 99999 is out of range";
  }
  return e;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uintmax_t SizeOf(const std::string& path) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

void Run(const char* name, plovet::history::Retention retention, int events, const plovet::bench::BenchDir& dir) {
  const std::string path = dir.File(std::string(name) + ".db");
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::uintmax_t walPeak = 0;
  {
    plovet::history::HistoryWriter writer({path, retention, 1u << 20}, std::make_shared<plovet::SystemClock>(),
                                          nullptr);
    constexpr int kBatch = 1000;
    for (int i = 0; i < events; ++i) {
      writer.Record(Typical(i));
      if ((i + 1) % kBatch == 0) {
        writer.Drain();
        walPeak = std::max(walPeak, SizeOf(path) - std::filesystem::file_size(path));
      }
    }
    writer.Drain();
    const plovet::history::WriteCounts counts = writer.Counts();
    if (counts.written != static_cast<uint64_t>(events)) {
      std::fprintf(stderr, "history-size: %llu of %d events written\n", static_cast<unsigned long long>(counts.written),
                   events);
      std::exit(1);
    }
    std::printf("%-10s %7d events: file %.2f MiB, with its log while open %.2f MiB (log peak %.2f MiB)",
                name, events, std::filesystem::file_size(path) / 1048576.0, SizeOf(path) / 1048576.0,
                walPeak / 1048576.0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(", after closing %.2f MiB; %.2f s, CPU %.1f us per event\n", SizeOf(path) / 1048576.0, seconds,
              (CpuSeconds() - cpuBefore) * 1e6 / events);
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
  plovet::bench::BenchDir dir("history-size");
  Run("default", plovet::history::Retention{}, events, dir);
  Run("unbounded", plovet::history::Retention{0, plovet::Duration::zero()}, events, dir);
  return 0;
}
