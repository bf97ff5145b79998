/*
 * Runs four writer threads and one reader against a single SQLite storage, then checks the totals
 * left behind. Each writer builds its keys from its thread number and loop index, so no two writes
 * clash and any returned error counts as a failure. The threads share the storage, an atomic
 * failure count and a stop flag. The flag goes up once the writers are joined, and the final
 * counts are read after the reader has ended too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage/migrate.h"
#include "testing/fakes.h"

namespace plovet::storage {
namespace {

// Every application gets policy p, so callers must vary the context to keep each policy and
// context pair distinct.
model::Application App(const std::string& id, const std::string& context) {
  auto app = model::NewApplicationFromJSON(R"({"id":")" + id + R"(","context":{"id":")" + context +
                                           R"("},"policy":{"id":"p","type":"t"},"enabled":true})");
  EXPECT_TRUE(app);
  return *app;
}

// The two dependencies are fixed, so the reader can expect exactly two paths under n for any
// policy it catches.
model::Policy Pol(const std::string& id) {
  auto policy = model::NewPolicyFromJSON(R"({"id":")" + id + R"(","externalDependencies":[)"
                                         R"({"namespace":"n","path":"/a"},{"namespace":"n","path":"/b"}]})");
  EXPECT_TRUE(policy);
  return *policy;
}

// Several threads write and read at once through one Storage; every write must land exactly once,
// reads must never see a half-written policy, and deleting policies must still cascade.
TEST(SqliteConcurrencyTest, ParallelWritersAndReaders) {
  testing::TempDir dir;
  auto db = Init(dir.File("c.db"), log::Logger::Discard());
  ASSERT_TRUE(db) << db.error().message();
  // Durability is not under test here; skipping the flush to disk keeps the run short.
  ASSERT_FALSE((*db)->WithConnection([](sql::Connection& c) { return c.Exec("PRAGMA synchronous = OFF"); }));
  Storage& storage = **db;

  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> writers_done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and must
    // outlive the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        if (storage.AddApplication(App("a" + key, "c" + key))) ++failures;
        model::Application app = App("a" + key, "c" + key);
        app.Status = model::ApplicationStatus::Deployed;
        app.EverDeployed = true;
        if (storage.UpdateApplication(app)) ++failures;
        if (storage.AddPolicy(Pol("p" + key))) ++failures;
        if (storage.AddSchedule({.ID = "s" + key, .ApplicationID = "a" + key, .ContextID = "c" + key,
                                 .PolicyID = "p"})) {
          ++failures;
        }
        if (storage.AddTask({.ID = "t" + key, .ScheduleID = "s" + key, .ApplicationID = "a" + key})) ++failures;
        // Even indexes are deleted, so each thread leaves 20 of its 40 policies.
        if (i % 2 == 0 && storage.DeletePolicy("p" + key)) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!writers_done.load()) {
      auto policies = storage.ListPolicies();
      if (!policies) {
        ++failures;
        continue;
      }
      for (const auto& p : *policies) {
        auto deps = storage.GetDependenciesForPolicy(p.ID);
        // A policy is written with its dependencies in one transaction; it may be deleted meanwhile.
        if (!deps || (!deps->empty() && deps->at("n").size() != 2)) ++failures;
      }
      if (!storage.GetApplicationsForDeployment()) ++failures;
      if (!storage.IsEmpty()) ++failures;
    }
  });
  for (auto& th : threads) th.join();
  // Set after the joins so that reading overlaps the writing to its end; without it reader.join()
  // would never return.
  writers_done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  auto apps = storage.ListApplications();
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->size(), static_cast<size_t>(kThreads * kPerThread));
  for (const auto& app : *apps) {
    EXPECT_EQ(app.Status, model::ApplicationStatus::Deployed);
    EXPECT_TRUE(app.EverDeployed);
  }
  EXPECT_EQ(storage.ListPolicies()->size(), static_cast<size_t>(kThreads * kPerThread / 2));
  // Every policy names /a, so the 80 that remain are expected; dependency rows left by deleted
  // policies would raise the count.
  EXPECT_EQ(storage.GetPoliciesForDependency({.Namespace = "n", .Path = "/a"})->size(),
            static_cast<size_t>(kThreads * kPerThread / 2));
  EXPECT_EQ(storage.ListSchedules()->size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(storage.ListTasks()->size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace plovet::storage
