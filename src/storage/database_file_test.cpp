// The database file as the operating system sees it: who may read it, and what becomes of the
// service's connection when the file cannot be written for a while.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/fake_read_only_vfs.h"
#include "storage/migrate.h"
#include "storage/test_db.h"
#include "testing/fakes.h"

namespace plovet::storage {
namespace {

model::Policy PolicyWithDependency(const std::string& id) {
  auto policy = model::NewPolicyFromJSON(R"({"id":")" + id +
                                         R"(","type":"policy.x","externalDependencies":[{"namespace":"n","path":"p"}]})");
  EXPECT_TRUE(policy);
  return *policy;
}

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(DatabaseFileTest, TheFileAndItsJournalsAreTheOwnersAlone) {
  plovet::testing::TempDir dir;
  const std::string path = dir.File("plovet.db");
  const mode_t old_mask = ::umask(022);
  auto db = Init(path, log::Logger::Discard());
  ::umask(old_mask);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Mode(path), 0600);

  // Inside a write transaction the journal exists (a rollback journal, or the WAL and its index).
  int journals = 0;
  Error err = (*db)->WithConnection([&](sql::Connection& c) -> Error {
    if (Error e = c.Begin()) return e;
    if (Error e = c.Exec("insert into policies(id, type, json) values ('p', 't', '{}')")) return e;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (!std::filesystem::exists(path + suffix)) continue;
      ++journals;
      EXPECT_EQ(Mode(path + suffix), 0600) << suffix;
    }
    return c.Commit();
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_GT(journals, 0);
}

TEST(DatabaseFileTest, AFileThatBecomesWritableAgainIsWrittenAgain) {
  plovet::testing::TempDir dir;
  const std::string path = dir.File("plovet.db");
  ASSERT_TRUE(Init(path, log::Logger::Discard()));

  // The service starts while the file cannot be opened for writing: SQLite opens it read-only.
  testing::FakeReadOnlyVfs vfs;
  vfs.read_only = true;
  auto db = Init(path, log::Logger::Discard());
  ASSERT_TRUE(db) << db.error().message();
  Error refused = (*db)->AddPolicy(PolicyWithDependency("pol-1"));
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused.message(), ::testing::HasSubstr("readonly database"));
  auto none = (*db)->ListPolicies();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // Writable again: the next write goes through, on a connection with the same settings.
  vfs.read_only = false;
  ASSERT_FALSE((*db)->AddPolicy(PolicyWithDependency("pol-1")));
  ASSERT_FALSE((*db)->AddPolicy(PolicyWithDependency("pol-2")));
  ASSERT_FALSE((*db)->DeletePolicy("pol-1"));
  std::string dependencies;
  ASSERT_FALSE((*db)->WithConnection([&](sql::Connection& c) {
    dependencies = testdb::Dump(c, "select policy_id from policy_dependencies");
    return Error();
  }));
  EXPECT_EQ(dependencies, "pol-2") << "foreign keys are on again: the dependency row went with its policy";
}

}  // namespace
}  // namespace plovet::storage
