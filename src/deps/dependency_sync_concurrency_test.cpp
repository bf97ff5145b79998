/*
 * Checks how DependencySync spreads dependencies over threads and puts their failures back into
 * policy order. FakeCacher holds calls at chosen points, so the tests set the overlap and the
 * finishing order themselves and do not depend on the scheduler. The storage is null throughout,
 * which works because only the creation path runs and it reads no storage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

#include "deps/dependency_sync.h"
#include "deps/fake_cachers.h"

namespace plovet::deps {
namespace {

model::Dependency Dep(std::string ns, std::string path) {
  return model::Dependency{.Namespace = std::move(ns), .Path = std::move(path)};
}

TEST(DependencySyncConcurrency, RunsDependenciesTogetherAndJoinsFailuresInDependencyOrder) {
  auto creds = std::make_shared<testing::FakeCacher>("credentials_store");
  auto scripts = std::make_shared<testing::FakeCacher>("script_repository");
  DependencySync sync({{"credentials_store", creds}, {"script_repository", scripts}}, nullptr, nullptr);

  model::Policy policy{.ID = "P7"};
  policy.Dependencies = {Dep("credentials_store", "A"), Dep("script_repository", "S"), Dep("credentials_store", "B")};
  const Error a("A unavailable"), b("B unavailable");
  creds->FailPath("A", a);
  creds->FailPath("B", b);
  // The two credential calls must be running together, and A finishes after B.
  creds->RequireConcurrent(2);
  // Each fake counts its own calls only, and S is the one script dependency. A call counts itself
  // before it waits, so with 1 it goes straight on.
  scripts->RequireConcurrent(1);
  creds->HoldUntilDone("A", "B");

  Error err = sync.EnsureDependenciesCreation({}, policy);
  // A wait in the fake gives up after 10 seconds and sets this flag, so dependencies run one by
  // one would show up here.
  EXPECT_FALSE(creds->TimedOut()) << "the dependencies did not run at the same time";
  // The results are read in list order and each text goes in front: first "A unavailable: Failed
  // to fetch dependencies", then B before that. S succeeded and adds nothing.
  EXPECT_EQ(err.message(), "B unavailable: A unavailable: Failed to fetch dependencies");
  EXPECT_TRUE(err.Has(a));
  EXPECT_TRUE(err.Has(b));
  EXPECT_EQ(creds->Calls().size(), 2u);
  ASSERT_EQ(scripts->Calls().size(), 1u);
  EXPECT_EQ(scripts->Calls()[0].policy, "P7");
}

TEST(DependencySyncConcurrency, TheTextDoesNotDependOnWhichTaskFailsFirst) {
  auto creds = std::make_shared<testing::FakeCacher>("credentials_store");
  DependencySync sync({{"credentials_store", creds}}, nullptr, nullptr);
  model::Policy policy{.ID = "P"};
  policy.Dependencies = {Dep("credentials_store", "A"), Dep("credentials_store", "B")};
  creds->FailPath("A", Error("a"));
  creds->FailPath("B", Error("b"));
  creds->HoldUntilDone("B", "A");  // the other finishing order
  // B now ends last and its text still comes first, because the place in the list decides and not
  // the time of finishing.
  EXPECT_EQ(sync.EnsureDependenciesCreation({}, policy).message(), "b: a: Failed to fetch dependencies");
}

// The list of dependencies comes from outside: however long it is, only a few run at once.
TEST(DependencySyncConcurrency, ManyDependenciesRunAFewAtATime) {
  auto creds = std::make_shared<testing::FakeCacher>("credentials_store");
  DependencySync sync({{"credentials_store", creds}}, nullptr, nullptr);
  model::Policy policy{.ID = "P"};
  for (int i = 0; i < 200; ++i) policy.Dependencies.push_back(Dep("credentials_store", "C" + std::to_string(i)));
  // C150 lies far behind the first four, so its failure must come back from a later round of a
  // worker, and the 49 dependencies after it must still be called.
  creds->FailPath("C150", Error("c150"));
  // The first calls wait until the pool is full: the dependencies do run together.
  creds->RequireConcurrent(DependencySync::kMaxConcurrentDependencies);

  EXPECT_EQ(sync.EnsureDependenciesCreation({}, policy).message(), "c150: Failed to fetch dependencies");
  EXPECT_FALSE(creds->TimedOut());
  EXPECT_EQ(creds->Calls().size(), 200u);
  // Three helpers and the calling thread make four. A lower figure would mean the pool was never
  // full, a higher one that the limit did not hold.
  EXPECT_EQ(creds->MaxInFlight(), DependencySync::kMaxConcurrentDependencies);
}

// When no thread can be created the calling thread caches every dependency itself.
TEST(DependencySyncConcurrency, NoThreadToBeHadRunsInline) {
  auto creds = std::make_shared<testing::FakeCacher>("credentials_store");
  auto sink = std::make_shared<log::MemorySink>();
  // A plain int will do, because the starter is called on the thread that calls the sync, never on
  // a helper.
  int attempts = 0;
  DependencySync sync({{"credentials_store", creds}}, nullptr,
                      std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet"),
                      [&attempts](std::function<void()>) -> std::thread {
                        ++attempts;
                        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                      });
  // Ten dependencies ask for min(10, 4) - 1 = 3 helpers, but the first throw ends the loop that
  // starts them.
  model::Policy policy{.ID = "P"};
  for (int i = 0; i < 10; ++i) policy.Dependencies.push_back(Dep("credentials_store", "C" + std::to_string(i)));
  creds->FailPath("C3", Error("c3"));

  EXPECT_EQ(sync.EnsureDependenciesCreation({}, policy).message(), "c3: Failed to fetch dependencies");
  EXPECT_EQ(creds->Calls().size(), 10u);
  EXPECT_EQ(creds->MaxInFlight(), 1u);
  EXPECT_EQ(attempts, 1) << "one failed creation is enough to stop trying";
  EXPECT_THAT(sink->Text(), ::testing::HasSubstr("a thread could not be created"));
}

}  // namespace
}  // namespace plovet::deps
