/*
 * Checks that updates of one task file from several threads do not overwrite each other: six
 * writers append fifteen tasks each, and a final look must find ninety distinct guids.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sim/kalvet/task_store.h"
#include "testing/fakes.h"

namespace plovet::kalvetsim {
namespace {

// Each writer has its own store object (its own lock descriptor), as separate invocations do.
TEST(TaskStoreConcurrencyTest, ConcurrentWritersLoseNoTask) {
  testing::TempDir dir;
  const std::string path = dir.File("tasks.json");
  constexpr int kWriters = 6, kTasksEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      TaskStore store(path);
      for (int i = 0; i < kTasksEach; ++i) {
        Error err = store.Update([&](std::vector<KalvetTask>& tasks, bool& changed) {
          KalvetTask task;
          // Writer 2 names its eighth task "2-7", so no two tasks share a guid and the set below
          // counts a lost one as missing.
          task.guid = std::to_string(w) + "-" + std::to_string(i);
          tasks.push_back(task);
          changed = true;
          return Error();
        });
        EXPECT_FALSE(err) << err.message();
      }
    });
  }
  for (auto& t : writers) t.join();

  std::set<std::string> guids;
  // Leaves `changed` false, so this Update only reads the file.
  Error err = TaskStore(path).Update([&](std::vector<KalvetTask>& tasks, bool&) {
    for (const auto& t : tasks) guids.insert(t.guid);
    return Error();
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(guids.size(), static_cast<size_t>(kWriters * kTasksEach));
}

}  // namespace
}  // namespace plovet::kalvetsim
