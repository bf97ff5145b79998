// Schedules registered at the same time from several threads, through real child processes of
// the schedule tool stand-in: none is lost and each answers its own next run.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sched/local_scheduler.h"
#include "testing/fakes.h"

namespace plovet::sched {
namespace {

TEST(LocalSchedulerConcurrencyTest, ParallelExecsLoseNoTask) {
  testing::TempDir dir;
  const std::string tool = dir.File("kalvet");
  std::ofstream(tool) << "#!/bin/sh\nKALVET_SIM_NOW='10.05.2024 9:00:00' exec '" << KALVET_SIM_PATH << "' --store '"
                      << dir.File("tasks.json") << "' \"$@\"\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  auto scheduler = NewLocalScheduler(
      log::Logger::Discard(), "", dir.File("plovet.yaml"), RunCommand,
      [](std::string_view) -> Result<std::shared_ptr<const TimeZone>> { return std::make_shared<const FixedZone>(0); },
      tool, "/usr/bin/plovet");

  constexpr int kThreads = 4, kEach = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      model::Application app;
      app.ID = "app-" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        // Thread t runs at hour t, so every answer shows which task it came from.
        const std::string doc = R"([{"type":"daily","alarms":{"time":{"repeat_at":[{"hour":)" + std::to_string(10 + t) +
                                R"(,"minute":)" + std::to_string(i) + "}]}}}]";
        auto record = scheduler->Exec(UniversalSchedule{doc, 1}, "T" + std::to_string(t) + "-" + std::to_string(i), app);
        EXPECT_TRUE(record) << record.error().message();
        if (record && record->has_value()) {
          char want[32];
          std::snprintf(want, sizeof want, "2024-05-10T%02d:%02d:00Z", 10 + t, i);
          EXPECT_EQ((*record)->NextRunTime, want);
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  auto report = scheduler->Dump();
  ASSERT_TRUE(report) << report.error().message();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_THAT(*report, ::testing::HasSubstr("T" + std::to_string(t) + "-" + std::to_string(i) + " type=weekly"));
    }
  }
}

}  // namespace
}  // namespace plovet::sched
