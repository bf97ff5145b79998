/*
 * Checks the process metrics against a made-up proc tree and against the real one. The first two
 * tests hand WriteProcessMetrics a temporary directory and a pid, then look at the writer's text;
 * the last keeps the default arguments and so needs a mounted /proc.
 */
#include "metrics/process_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/fakes.h"

namespace plovet::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProcessStatsTest, ReadsTheStatLineWhateverTheCommandNameHolds) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc.File("42/fd"));
  // Each temporary stream creates an empty file and closes it at once; the three entries are what
  // the open descriptor count of 3 comes from.
  for (const char* fd : {"0", "1", "2"}) std::ofstream(proc.File(std::string("42/fd/") + fd));
  std::ofstream(proc.File("stat")) << "cpu  1 2 3\nbtime 1700000000\n";
  // A name with blanks and a closing parenthesis; utime 300 and stime 100 ticks, start 500 ticks,
  // 10 pages resident.
  std::ofstream(proc.File("42/stat")) << "42 (a) b) S 1 42 42 0 -1 4194560 100 0 0 0 300 100 0 0 20 0 3 0 500 "
                                         "1000000 10 18446744073709551615\n";
  TextWriter out;
  WriteProcessMetrics(out, proc.path().string(), "42");
  // Taken from the running system, so the expectations hold on any machine: at 100 ticks a second,
  // 400 ticks are 4 seconds of CPU time and the start is 1700000005.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  EXPECT_THAT(out.Text(), HasSubstr("process_cpu_seconds_total " + FormatValue(400 / ticks) + "\n"));
  EXPECT_THAT(out.Text(), HasSubstr("process_resident_memory_bytes " + FormatValue(10 * page) + "\n"));
  EXPECT_THAT(out.Text(), HasSubstr("process_open_fds 3\n"));
  EXPECT_THAT(out.Text(), HasSubstr("process_start_time_seconds " + FormatValue(1700000000 + 500 / ticks) + "\n"));
}

TEST(ProcessStatsTest, WhatCannotBeReadIsLeftOut) {
  testing::TempDir proc;
  TextWriter out;
  WriteProcessMetrics(out, proc.path().string(), "7");
  EXPECT_EQ(out.Text(), "");
}

TEST(ProcessStatsTest, TheRunningProcessHasEveryMetric) {
  TextWriter out;
  WriteProcessMetrics(out);
  for (const char* name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                           "process_max_fds ", "process_start_time_seconds "}) {
    // The line feed pins the name to the start of a line; without it the family's HELP line would
    // match even with no sample.
    EXPECT_THAT(out.Text(), HasSubstr(std::string("\n") + name)) << name;
  }
}

}  // namespace
}  // namespace plovet::metrics
