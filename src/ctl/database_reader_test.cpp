/*
 * Checks ReadApplications against real SQLite files in a temporary directory, with FakeStatusDb
 * playing the service that writes them. The plain tests cover the contents and order of the rows
 * and the refusal to create or alter a file. The parameterized ones run once per journal mode,
 * because what a reader sees beside a writer depends on it: one holds a write transaction open,
 * one holds an exclusive lock, and one closes the service's connection first.
 */
#include "ctl/database_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ctl/test_status_db.h"
#include "storage/sql.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using model::ApplicationStatus;
using std::chrono::milliseconds;

std::vector<std::string> Statuses(const std::vector<ApplicationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.contextId + "=" + row.status);
  return out;
}

TEST(DatabaseReaderTest, ReadsEveryApplicationWithItsErrorAndEarliestNextRun) {
  plovet::testing::TempDir dir;
  testing::FakeStatusDb db(dir.File("plovet.db"));
  db.Add("ctx-2", "pol-b", "policy.scan", ApplicationStatus::Deployed, true);
  db.Add("ctx-1", "pol-a", "policy.firewall", ApplicationStatus::Error, false,
         std::make_pair("UNIT_REJECTED", "rule 4 is invalid"));
  db.Add("ctx-3", "pol-a", "policy.firewall", ApplicationStatus::Completed, true);
  db.Schedule("s-late", "ctx-2", "2026-12-16T05:00:00+02:00");  // 03:00 UTC
  db.Schedule("s-early", "ctx-2", "2026-12-16T04:00:00+03:00");  // 01:00 UTC

  auto rows = ReadApplications(dir.File("plovet.db"), milliseconds(100));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  // Sorted by policy type, policy id, context.
  EXPECT_EQ(Statuses(*rows), (std::vector<std::string>{"ctx-1=error", "ctx-3=completed", "ctx-2=deployed"}));
  const ApplicationRow& failed = (*rows)[0];
  EXPECT_EQ(failed.id, "app-ctx-1");
  EXPECT_EQ(failed.policyType, "policy.firewall");
  EXPECT_EQ(failed.policyId, "pol-a");
  // Pins the stored number of the Error status, which the row carries beside its name.
  EXPECT_EQ(failed.statusCode, 7);
  EXPECT_FALSE(failed.everDeployed);
  ASSERT_TRUE(failed.deploymentError.has_value());
  EXPECT_EQ(failed.deploymentError->code, "UNIT_REJECTED");
  EXPECT_EQ(failed.deploymentError->message, "rule 4 is invalid");
  EXPECT_FALSE(failed.nextRunTime.has_value());
  EXPECT_TRUE((*rows)[1].everDeployed);
  EXPECT_FALSE((*rows)[1].deploymentError.has_value());
  // The time is returned as stored, with its own offset, not converted to UTC.
  EXPECT_EQ((*rows)[2].nextRunTime, "2026-12-16T04:00:00+03:00");
}

TEST(DatabaseReaderTest, NeverCreatesOrMigratesADatabase) {
  plovet::testing::TempDir dir;
  // The missing file must give an error and stay missing; an open that may create files would
  // leave one behind.
  auto missing = ReadApplications(dir.File("absent.db"), milliseconds(100));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("unable to open database file"), std::string::npos)
      << missing.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.File("absent.db")));

  // An empty database has no tables, and keeps having none.
  { storage::sql::Connection(dir.File("empty.db")).Exec("CREATE TABLE other(x); DROP TABLE other;"); }
  auto empty = ReadApplications(dir.File("empty.db"), milliseconds(100));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no such table: applications");
  storage::sql::Connection check(dir.File("empty.db"));
  auto tables = check.Prepare("select count(*) from sqlite_master");
  ASSERT_TRUE(tables);
  ASSERT_TRUE(tables->Step().value_or(false));
  EXPECT_EQ(tables->Int(0), 0);
}

// The service's database in each journal mode it may use.
class DatabaseReaderLockTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    db.emplace(dir.File("plovet.db"));
    // Exec returns an Error, so false means success. The mode is set before the first row is
    // written.
    ASSERT_FALSE(db->Exec(std::string("PRAGMA journal_mode=") + GetParam() + ";"));
    db->Add("ctx-1", "pol-a", "policy.firewall", ApplicationStatus::Deployed, true);
    // SQLite does not report an error when it cannot change the journal mode, so the log file
    // beside the database shows which mode is in force.
    ASSERT_EQ(std::filesystem::exists(dir.File("plovet.db-wal")), Wal());
  }
  Result<std::vector<ApplicationRow>> Read() { return ReadApplications(dir.File("plovet.db"), milliseconds(50)); }
  bool Wal() const { return std::string(GetParam()) == "wal"; }

  plovet::testing::TempDir dir;
  // Declared after dir so that it is destroyed first, before the directory object goes.
  std::optional<testing::FakeStatusDb> db;
};

TEST_P(DatabaseReaderLockTest, AnOpenWriteTransactionOfTheServiceGivesTheStateBeforeIt) {
  storage::sql::Connection writer(dir.File("plovet.db"));
  // IMMEDIATE takes the write lock but still admits readers in both modes. Status 8 is the one
  // that reads as "completed" after the commit.
  ASSERT_FALSE(writer.Exec("BEGIN IMMEDIATE; UPDATE applications SET status = 8;"));
  auto rows = Read();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(Statuses(*rows), std::vector<std::string>{"ctx-1=deployed"});
  // The read held nothing: the service commits at once.
  ASSERT_FALSE(writer.Exec("COMMIT;"));
  rows = Read();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(Statuses(*rows), std::vector<std::string>{"ctx-1=completed"});
}

TEST_P(DatabaseReaderLockTest, AnExclusiveLockIsWaitedForBrieflyThenReported) {
  storage::sql::Connection writer(dir.File("plovet.db"));
  // The service's connections ask for a write-ahead log; this one keeps the mode under test.
  const std::string lock =
      std::string("PRAGMA journal_mode=") + GetParam() + "; BEGIN EXCLUSIVE; UPDATE applications SET status = 8;";
  // With a rollback journal EXCLUSIVE shuts readers out, so Read gives up after its 50 ms; with a
  // write-ahead log it does not stop them.
  ASSERT_FALSE(writer.Exec(lock.c_str()));
  auto rows = Read();
  if (Wal()) {
    // Readers of a write-ahead log never wait for the writer.
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(Statuses(*rows), std::vector<std::string>{"ctx-1=deployed"});
  } else {
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "database is locked");
  }
  ASSERT_FALSE(writer.Exec("ROLLBACK;"));
}

TEST_P(DatabaseReaderLockTest, ReadsWhenTheServiceIsStopped) {
  db->Close();  // a write-ahead log and its index are removed with the last connection
  ASSERT_FALSE(std::filesystem::exists(dir.File("plovet.db-shm")));
  // In wal mode the database header still asks for a log, though the log and its index are gone,
  // and the read-only connection has to cope with that.
  auto rows = Read();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(Statuses(*rows), std::vector<std::string>{"ctx-1=deployed"});
  // And the service opens it again afterwards.
  testing::FakeStatusDb again(dir.File("plovet.db"));
  // Writing after the read shows that the reader left the file usable: the second row must join
  // the first.
  again.Add("ctx-2", "pol-a", "policy.firewall", ApplicationStatus::ToAdd);
  rows = Read();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->size(), 2u);
}

// "delete" is SQLite's rollback journal, "wal" the write-ahead log. Wal() compares with this exact
// spelling.
INSTANTIATE_TEST_SUITE_P(JournalModes, DatabaseReaderLockTest, ::testing::Values("delete", "wal"));

}  // namespace
}  // namespace plovet::ctl
