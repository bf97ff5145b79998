#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deps/dependency_sync.h"
#include "deps/fake_cachers.h"

namespace plovet::deps {
namespace {

model::Dependency Dep(std::string ns, std::string path) {
  return model::Dependency{.Namespace = std::move(ns), .Path = std::move(path)};
}

TEST(DependencySyncConcurrency, RunsOneTaskPerDependencyAndJoinsFailuresInDependencyOrder) {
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
  scripts->RequireConcurrent(1);
  creds->HoldUntilDone("A", "B");

  Error err = sync.EnsureDependenciesCreation({}, policy);
  EXPECT_FALSE(creds->TimedOut()) << "the dependencies did not run at the same time";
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
  EXPECT_EQ(sync.EnsureDependenciesCreation({}, policy).message(), "b: a: Failed to fetch dependencies");
}

}  // namespace
}  // namespace plovet::deps
