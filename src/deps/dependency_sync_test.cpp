/*
 * Checks which cacher calls DependencySync makes for a policy, with fake cachers and a real SQLite
 * storage in a temporary directory. Creation goes by the namespace alone, while deletion also asks
 * the storage which policies still list a dependency, so the deletion tests arrange the stored
 * state first and then read the calls the fakes recorded. One fake keeps a copy per policy and the
 * other a shared one, which covers both forms of the in-use check.
 */
#include "deps/dependency_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deps/fake_cachers.h"
#include "storage/migrate.h"
#include "testing/fakes.h"

namespace plovet::deps {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The tenant is a parameter so that two policies can list the same namespace and path under
// different tenants.
model::Dependency Dep(std::string ns, std::string path, std::string tenant = "t1") {
  return model::Dependency{.Namespace = std::move(ns), .Path = std::move(path), .TenantID = std::move(tenant)};
}

model::Policy PolicyWith(std::string id, std::vector<model::Dependency> dependencies) {
  model::Policy policy{.ID = std::move(id), .Type = "policy.management.scripting"};
  // Built from policy.ID, since `id` has been moved from by now.
  policy.JSON = R"({"id":")" + policy.ID + R"("})";
  policy.Dependencies = std::move(dependencies);
  return policy;
}

class DependencySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = storage::Init(dir_.File("plovet.db"), log::Logger::Discard());
    ASSERT_TRUE(db) << db.error().message();
    // Must be set before sync_ is made below, which takes its own copy of the pointer.
    db_ = *db;
    auto logger = std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "deps");
    sync_ = std::make_unique<DependencySync>(
        DependencyCachers{{"credentials_store", creds_}, {"script_repository", scripts_}}, db_, logger);
  }

  ::plovet::testing::TempDir dir_;
  // Declared after dir_, so this reference and the one inside sync_ are released before the
  // directory object is destroyed.
  std::shared_ptr<storage::Sqlite> db_;
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  // `true` means a copy for each policy, as with CredentialsCacher; the scripts fake keeps the
  // default, one shared copy.
  std::shared_ptr<testing::FakeCacher> creds_ = std::make_shared<testing::FakeCacher>("credentials_store", true);
  std::shared_ptr<testing::FakeCacher> scripts_ = std::make_shared<testing::FakeCacher>("script_repository");
  std::unique_ptr<DependencySync> sync_;
};

TEST_F(DependencySyncTest, CreationCachesEachDependencyWithItsCacherAndSkipsUnknownNamespaces) {
  // An empty list returns success before any thread is started or cacher looked up.
  EXPECT_FALSE(sync_->EnsureDependenciesCreation({}, PolicyWith("P0", {})));

  // No cacher serves "vault", so that entry is logged and counts as success; it neither fails the
  // policy nor keeps S9 from being cached.
  auto policy = PolicyWith("P7", {Dep("credentials_store", "C1"), Dep("vault", "V"), Dep("script_repository", "S9")});
  EXPECT_FALSE(sync_->EnsureDependenciesCreation({}, policy));
  ASSERT_EQ(creds_->Calls().size(), 1u);
  EXPECT_EQ(creds_->Calls()[0].op, "cache");
  EXPECT_EQ(creds_->Calls()[0].path, "C1");
  EXPECT_EQ(creds_->Calls()[0].policy, "P7");
  ASSERT_EQ(scripts_->Calls().size(), 1u);
  EXPECT_EQ(scripts_->Calls()[0].path, "S9");
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Skipping caching of dependency","namespace":"vault")"));
}

TEST_F(DependencySyncTest, DeletionRemovesThePolicysOwnCopiesAndKeepsSharedOnesStillListed) {
  // P8 lists C1 and S9 as well (another tenant: only namespace and path count).
  ASSERT_FALSE(db_->AddPolicy(PolicyWith("P8", {Dep("credentials_store", "C1", "t2"), Dep("script_repository", "S9")})));
  // P7 is not stored, so the storage names P8 alone as user of C1 and S9. P7 is not among the
  // users of C1, so its own copy goes; for the shared S9 any user is enough to keep it.
  auto removed = PolicyWith("P7", {Dep("credentials_store", "C1"), Dep("script_repository", "S9"), Dep("x", "X")});
  EXPECT_FALSE(sync_->EnsureDependenciesDeletion({}, removed));
  // The credential copy C1@P7 is P7's alone; the script is shared with P8.
  ASSERT_EQ(creds_->Calls().size(), 1u);
  EXPECT_EQ(creds_->Calls()[0].op, "remove");
  EXPECT_EQ(creds_->Calls()[0].path, "C1");
  EXPECT_EQ(creds_->Calls()[0].policy, "P7");
  EXPECT_THAT(scripts_->Calls(), IsEmpty());
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Skipping deletion of dependency","namespace":"x")"));

  // Once P8 is gone too, the script goes.
  ASSERT_FALSE(db_->DeletePolicy("P8"));
  // The storage is asked afresh and now finds no user of S9. The credentials fake gets a second
  // remove for C1 as well, since the sync does not remember earlier removals.
  EXPECT_FALSE(sync_->EnsureDependenciesDeletion({}, removed));
  ASSERT_EQ(scripts_->Calls().size(), 1u);
  EXPECT_EQ(scripts_->Calls()[0].op, "remove");
  EXPECT_EQ(scripts_->Calls()[0].path, "S9");
}

TEST_F(DependencySyncTest, ReleasingAnOldVersionKeepsTheCopiesTheStoredVersionStillLists) {
  // The stored (new) version of P7 keeps C1 and drops C2.
  ASSERT_FALSE(db_->AddPolicy(PolicyWith("P7", {Dep("credentials_store", "C1")})));
  auto old = PolicyWith("P7", {Dep("credentials_store", "C1"), Dep("credentials_store", "C2")});
  // The users of C1 are {P7}, the policy itself, so that copy stays; C2 has no user and goes. This
  // needs the new version stored before the call: otherwise C1 would be removed too, although the
  // new version lists it.
  EXPECT_FALSE(sync_->EnsureDependenciesDeletion({}, old));
  ASSERT_EQ(creds_->Calls().size(), 1u);
  EXPECT_EQ(creds_->Calls()[0].path, "C2");
}

TEST_F(DependencySyncTest, DeletionCollectsStorageAndCacherFailures) {
  scripts_->FailPath("S9", Error("executor down"));
  auto policy = PolicyWith("P7", {Dep("credentials_store", "C1"), Dep("script_repository", "S9")});
  // Without this table the lookup of users fails, while the cachers are still found by namespace
  // as usual.
  ASSERT_FALSE(db_->WithConnection([](storage::sql::Connection& c) { return c.Exec("DROP TABLE policy_dependencies"); }));
  Error err = sync_->EnsureDependenciesDeletion({}, policy);
  ASSERT_TRUE(err);
  // The message starts out as the base text and each failure is put in front of it, so the base
  // text ends it whatever failed.
  EXPECT_THAT(err.message(), ::testing::EndsWith(": Failed to remove dependencies"));
  EXPECT_THAT(err.message(), HasSubstr("policy_dependencies"));
  // A failed lookup returns before the in-use check. Taken as an empty list of users, it would
  // delete copies that other policies still need.
  EXPECT_THAT(creds_->Calls(), IsEmpty()) << "nothing is removed when the users cannot be read";
}

TEST_F(DependencySyncTest, CreationFailureTextEndsWithTheBaseText) {
  creds_->FailPath("C1", Error("credential missing"));
  Error err = sync_->EnsureDependenciesCreation({}, PolicyWith("P", {Dep("credentials_store", "C1")}));
  EXPECT_EQ(err.message(), "credential missing: Failed to fetch dependencies");
}

}  // namespace
}  // namespace plovet::deps
