/*
 * Runs the migrations on SQLite files in a temporary directory and checks the resulting schema and
 * rows, the log records and the error texts. Some tests begin with a new file; others first build
 * an older or damaged one, mostly inside a block so that its Sqlite is gone before Migrate opens
 * the file again. The MigrateTest fixture supplies the logger whose records are compared and the
 * helpers that run SQL. Expected counts and ids follow the six entries of kIds, so adding a
 * migration means adjusting them.
 */
#include "storage/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <sqlite3.h>

#include "storage/test_db.h"
#include "testing/fakes.h"

namespace plovet::storage {
namespace {

using testdb::Dump;

class MigrateTest : public ::testing::Test {
 protected:
  // Every call replaces sink_, so Records shows only what was logged through the newest logger. A
  // test that migrates twice therefore reads the second run alone, unless it looks in between.
  std::shared_ptr<log::Logger> Logger() {
    sink_ = std::make_shared<log::MemorySink>();
    return std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "test");
  }
  // The "msg" and "id" of every record, one "msg id" per entry.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    // The pattern needs "id" directly after "msg", and records of another shape are left out. The
    // raw string has its own delimiter because the pattern contains a parenthesis followed by a
    // quote, which would end a plain one.
    const std::regex re(R"re("msg":"([^"]*)","id":"([^"]*)")re");
    for (const auto& line : sink_->Lines()) {
      std::smatch m;
      if (std::regex_search(line, m, re)) out.push_back(m[1].str() + " " + m[2].str());
    }
    return out;
  }
  // Sorting by type and name makes the text independent of the order in which the scripts create
  // things; indexes come before tables.
  std::string Schema(Sqlite& db) {
    std::string out;
    db.WithConnection([&](sql::Connection& c) {
      out = Dump(c, "select type, name, tbl_name from sqlite_master order by type, name");
      return Error();
    });
    return out;
  }
  std::string Query(Sqlite& db, const std::string& q) {
    std::string out;
    db.WithConnection([&](sql::Connection& c) {
      out = Dump(c, q);
      return Error();
    });
    return out;
  }
  // Takes several statements in one script and returns the error, so that a test can assert that
  // its preparation worked.
  Error Exec(Sqlite& db, const std::string& script) {
    return db.WithConnection([&](sql::Connection& c) { return c.Exec(script.c_str()); });
  }

  testing::TempDir dir_;
  std::shared_ptr<log::MemorySink> sink_;
};

// In the order of application. The numbered prefixes sort the same way as text, which lets rows
// read with "order by id" be compared by position.
const char* const kIds[] = {"0001_initial",          "0002_tenant_settings",     "0003_dependencies",
                            "0004_dependencies",     "0005_applications_errors", "0006_applications_ever_deployed"};

TEST_F(MigrateTest, UpOnNewFileBuildsTheWholeSchema) {
  auto db = Migrate(dir_.File("new.db"), MigrationDirection::Up, Logger());
  ASSERT_TRUE(db) << db.error().message();
  // The sqlite_autoindex entries are made by SQLite itself for PRIMARY KEY and UNIQUE constraints,
  // so they appear here without a CREATE INDEX of their own.
  EXPECT_EQ(Schema(**db),
            "index|policy_id_idx01|applications\n"
            "index|sqlite_autoindex_applications_1|applications\n"
            "index|sqlite_autoindex_migrations_1|migrations\n"
            "index|sqlite_autoindex_policies_1|policies\n"
            "index|sqlite_autoindex_policy_dependencies_1|policy_dependencies\n"
            "index|sqlite_autoindex_schedules_1|schedules\n"
            "index|sqlite_autoindex_tasks_1|tasks\n"
            "index|status_idx01|applications\n"
            "table|applications|applications\n"
            "table|migrations|migrations\n"
            "table|policies|policies\n"
            "table|policy_dependencies|policy_dependencies\n"
            "table|schedules|schedules\n"
            "table|tasks|tasks");
  // Each row reads position, name, type, not-null flag, default, primary-key position.
  // ever_deployed is thus the one column here that refuses NULL, with 0 as its default.
  EXPECT_EQ(Query(**db, "PRAGMA table_info(applications)"),
            "0|id|VARCHAR(64)|0|NULL|1\n1|policy_id|VARCHAR(36)|0|NULL|0\n2|context_id|VARCHAR(36)|0|NULL|0\n"
            "3|json|TEXT|0|NULL|0\n4|status|SMALLINT|0|NULL|0\n5|deployment_error|TEXT|0|NULL|0\n"
            "6|ever_deployed|BOOLEAN|1|0|0");
  EXPECT_EQ(Query(**db, "PRAGMA table_info(policies)"),
            "0|id|VARCHAR(64)|0|NULL|1\n1|type|VARCHAR(128)|0|NULL|0\n2|json|TEXT|0|NULL|0");
  EXPECT_EQ(Query(**db, "PRAGMA table_info(schedules)"),
            "0|id|VARCHAR(64)|0|NULL|1\n1|application_id|VARCHAR(64)|0|NULL|0\n2|nextRunTime|VARCHAR(64)|0|NULL|0\n"
            "3|context_id|VARCHAR(64)|0|NULL|0\n4|policy_id|VARCHAR(64)|0|NULL|0");
  EXPECT_EQ(Query(**db, "PRAGMA table_info(tasks)"),
            "0|id|VARCHAR(64)|0|NULL|1\n1|schedule_id|VARCHAR(64)|0|NULL|0\n2|application_id|VARCHAR(64)|0|NULL|0");
  EXPECT_EQ(Query(**db, "PRAGMA table_info(policy_dependencies)"),
            "0|policy_id|VARCHAR(64)|0|NULL|0\n1|namespace|VARCHAR(128)|0|NULL|0\n2|path|VARCHAR(128)|0|NULL|0");
  EXPECT_EQ(Query(**db, "PRAGMA table_info(migrations)"),
            "0|id|VARCHAR(255)|0|NULL|1\n1|applied_at|DATETIME|0|NULL|0");
  // The last three fields are the actions on update and on delete and the match rule. CASCADE on
  // delete is what removes a policy's dependencies along with it.
  EXPECT_EQ(Query(**db, "PRAGMA foreign_key_list(policy_dependencies)"),
            "0|0|policies|policy_id|id|NO ACTION|CASCADE|NONE");
  // The table has no primary key, as the zeros in its table_info show, so the columns of its
  // uniqueness rule can be seen only through the index.
  EXPECT_EQ(Query(**db, "select name from pragma_index_info('sqlite_autoindex_policy_dependencies_1') order by seqno"),
            "policy_id\nnamespace\npath");
  EXPECT_EQ(Query(**db, "select sql from sqlite_master where name = 'migrations'"),
            "CREATE TABLE migrations (\n\t\tid VARCHAR(255) PRIMARY KEY,\n\t\tapplied_at DATETIME\n\t\t)");

  auto rows = testdb::Rows;
  std::vector<std::vector<std::string>> bookkeeping;
  (*db)->WithConnection([&](sql::Connection& c) {
    // typeof shows how the value is really stored: a DATETIME column accepts any type in SQLite,
    // and the timestamp must stay text.
    bookkeeping = rows(c, "select id, applied_at, typeof(applied_at) from migrations order by id");
    return Error();
  });
  ASSERT_EQ(bookkeeping.size(), 6u);
  // The fraction is optional, has at most nine digits and does not end in 0: ".5" matches, ".50"
  // does not. The offset is always written as digits, never as "Z".
  const std::regex applied(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{0,8}[1-9])?[+-]\d\d:\d\d)");
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bookkeeping[i][0], kIds[i]);
    EXPECT_TRUE(std::regex_match(bookkeeping[i][1], applied)) << bookkeeping[i][1];
    EXPECT_EQ(bookkeeping[i][2], "text");
  }
  std::vector<std::string> want;
  for (const char* id : kIds) {
    want.push_back(std::string("Applying migration ") + id);
    want.push_back(std::string("Migration applied successfully ") + id);
  }
  EXPECT_EQ(Records(), want);

  // A second run changes nothing.
  auto again = Migrate(dir_.File("new.db"), MigrationDirection::Up, Logger());
  ASSERT_TRUE(again) << again.error().message();
  want.clear();
  for (const char* id : kIds) want.push_back(std::string("Skipping already applied migration ") + id);
  EXPECT_EQ(Records(), want);
  EXPECT_EQ(Query(**again, "select count(*) from migrations"), "6");
}

// Reverting goes from index 5 down to 0, since later migrations build on the tables of earlier
// ones. The migrations table itself stays behind, without rows, so a second run down finds nothing
// applied and skips all six.
TEST_F(MigrateTest, DownRevertsEverythingLastFirst) {
  const std::string file = dir_.File("down.db");
  ASSERT_TRUE(Migrate(file, MigrationDirection::Up, Logger()));
  auto db = Migrate(file, MigrationDirection::Down, Logger());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Schema(**db), "index|sqlite_autoindex_migrations_1|migrations\ntable|migrations|migrations");
  EXPECT_EQ(Query(**db, "select count(*) from migrations"), "0");
  std::vector<std::string> want;
  for (int i = 5; i >= 0; --i) {
    want.push_back(std::string("Reverting migration ") + kIds[i]);
    want.push_back(std::string("Migration reverted successfully ") + kIds[i]);
  }
  EXPECT_EQ(Records(), want);

  ASSERT_TRUE(Migrate(file, MigrationDirection::Down, Logger()));
  want.clear();
  for (int i = 5; i >= 0; --i) want.push_back(std::string("Skipping not applied migration ") + kIds[i]);
  EXPECT_EQ(Records(), want);
}

TEST_F(MigrateTest, UpFromFirstMigrationFillsSchedules) {
  const std::string file = dir_.File("old.db");
  {
    auto db = std::make_shared<Sqlite>(file);
    ASSERT_FALSE(db->WithConnection([](sql::Connection& c) {
      // Handing over only the first migration leaves the file as it was before the other five
      // existed. The manager is given neither a logger nor a clock here.
      MigrationManager m(c, nullptr, nullptr, {Migrations()[0]});
      return m.Migrate(MigrationDirection::Up);
    }));
    // s1 belongs to a stored application, while s2 points to one that does not exist. The upgrade
    // has to fill the new columns of s1 from a1 and keep s2 with NULL in them.
    ASSERT_FALSE(Exec(*db,
                      "insert into applications(id, policy_id, context_id, json, status) values ('a1','p1','c1','{}',6);"
                      "insert into schedules(id, application_id, nextRunTime) values ('s1','a1','t1'),('s2','gone','t2');"));
  }
  auto db = Migrate(file, MigrationDirection::Up, Logger());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Records().front(), "Skipping already applied migration 0001_initial");
  // One record for the skipped migration and two for each of the five applied ones: 1 + 5 x 2 =
  // 11.
  EXPECT_EQ(Records().size(), 11u);
  EXPECT_EQ(Query(**db, "select id, application_id, nextRunTime, context_id, policy_id from schedules order by id"),
            "s1|a1|t1|c1|p1\ns2|gone|t2|NULL|NULL");
  EXPECT_EQ(Query(**db, "select ever_deployed from applications"), "1");
}

// Stops one migration short of the end, stores an application for every status from 0 to 12 and
// lets the last migration decide which of them count as deployed.
TEST_F(MigrateTest, EverDeployedIsMarkedFromStatus) {
  const std::string file = dir_.File("st.db");
  {
    auto db = std::make_shared<Sqlite>(file);
    std::vector<Migration> first_five(Migrations().begin(), Migrations().begin() + 5);
    ASSERT_FALSE(db->WithConnection([&](sql::Connection& c) {
      MigrationManager m(c, nullptr, nullptr, first_five);
      return m.Migrate(MigrationDirection::Up);
    }));
    for (int status = 0; status <= 12; ++status) {
      ASSERT_FALSE(Exec(*db, "insert into applications(id, status) values ('a" + std::to_string(status) + "', " +
                                 std::to_string(status) + ")"));
    }
  }
  auto db = Migrate(file, MigrationDirection::Up, Logger());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           "Skipping already applied migration 0001_initial",
                           "Skipping already applied migration 0002_tenant_settings",
                           "Skipping already applied migration 0003_dependencies",
                           "Skipping already applied migration 0004_dependencies",
                           "Skipping already applied migration 0005_applications_errors",
                           "Applying migration 0006_applications_ever_deployed",
                           "Migration applied successfully 0006_applications_ever_deployed",
                       }));
  // The other statuses, 0, 2 to 5, 9 and 11, keep the default of 0.
  EXPECT_EQ(Query(**db, "select group_concat(status, ',') from (select status from applications "
                        "where ever_deployed = 1 order by status)"),
            "1,6,7,8,10,12");
}

// Files written before the write-ahead log was used are in rollback-journal mode: they open,
// migrate and are switched over, and reverting (which drops columns) works in the new mode too.
TEST_F(MigrateTest, RollbackJournalFileIsMigratedAndSwitchedToWriteAheadLog) {
  const std::string file = dir_.File("journal.db");
  {
    // The file is built with the SQLite API directly, so that it is in rollback-journal mode
    // before a Sqlite object touches it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::string script = "PRAGMA journal_mode=DELETE; CREATE TABLE migrations (id VARCHAR(255) PRIMARY KEY, applied_at DATETIME);";
    for (int i = 0; i < 5; ++i) {
      // Each script is followed by its bookkeeping row, so Migrate takes the first five as applied
      // and runs only the sixth. The semicolon ends the script before the INSERT begins.
      script += Migrations()[i].Up + ";INSERT INTO migrations (id, applied_at) VALUES ('" + kIds[i] + "', 'x');";
    }
    script += "insert into applications(id, policy_id, context_id, json, status) values ('a1','p1','c1','{}',8);";
    EXPECT_EQ(sqlite3_exec(raw, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  auto db = Migrate(file, MigrationDirection::Up, Logger());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Query(**db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(**db, "PRAGMA synchronous"), "1");  // NORMAL
  // a1 was stored with status 8, one of those that the sixth migration marks.
  EXPECT_EQ(Query(**db, "select id, ever_deployed from applications"), "a1|1");

  auto down = Migrate(file, MigrationDirection::Down, Logger());
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(Schema(**down), "index|sqlite_autoindex_migrations_1|migrations\ntable|migrations|migrations");
}

// Constructing a Sqlite does not touch the file, so the missing directory shows only when the
// migrations table is created. The message carries one prefix for each layer the error passed
// through.
TEST_F(MigrateTest, MissingDirectoryFailsAtFirstStatement) {
  auto db = Migrate(dir_.File("no/such/dir/x.db"), MigrationDirection::Up, Logger());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "migration failed: failed to get applied migrations: failed to create migration table: "
            "unable to open database file: no such file or directory");
}

TEST_F(MigrateTest, NonDatabaseFileIsLeftIntact) {
  const std::string file = dir_.File("notes.txt");
  const std::string content(4096, 'x');
  std::ofstream(file) << content;
  auto db = Migrate(file, MigrationDirection::Up, Logger());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "migration failed: failed to get applied migrations: failed to create migration table: "
            "file is not a database");
  // Init fails in its Migrate step and never reaches the foreign-key setting. The content is
  // compared after both attempts, so neither may have written to the file.
  EXPECT_FALSE(Init(file, Logger()));
  std::ifstream in(file);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, content);
}

// The recorded id 9999_future matches no known migration and must survive untouched. After 0002
// fails, its row is absent and no later migration has run, so the file still holds just the
// migrations table and its two rows.
TEST_F(MigrateTest, FailedMigrationRollsBackAndStops) {
  const std::string file = dir_.File("broken.db");
  {
    auto db = std::make_shared<Sqlite>(file);
    // 0001 recorded but its tables missing: 0002 cannot alter schedules.
    ASSERT_FALSE(Exec(*db, "CREATE TABLE migrations (id VARCHAR(255) PRIMARY KEY, applied_at DATETIME);"
                           "INSERT INTO migrations VALUES ('0001_initial', 'x'), ('9999_future', 'y');"));
  }
  auto db = Migrate(file, MigrationDirection::Up, Logger());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "migration failed: failed to apply migration 0002_tenant_settings: no such table: schedules");
  // A separate Sqlite is needed to look inside, because a failed Migrate returns none.
  Sqlite check(file);
  EXPECT_EQ(Query(check, "select id from migrations order by id"), "0001_initial\n9999_future");
  EXPECT_EQ(Schema(check), "index|sqlite_autoindex_migrations_1|migrations\ntable|migrations|migrations");
}

// The cast makes a value that is no enumerator, and its number must appear in the message.
TEST_F(MigrateTest, UnknownDirection) {
  auto db = Migrate(dir_.File("d.db"), static_cast<MigrationDirection>(7), Logger());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "migration failed: unknown migration direction: 7");
}

// Both dependency rows of the policy go with it although only the policy is deleted. Without
// enforcement SQLite would ignore the CASCADE and the count would stay at 2.
TEST_F(MigrateTest, InitSwitchesForeignKeysOnSoPolicyDeletesCascade) {
  auto db = Init(dir_.File("fk.db"), Logger());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Query(**db, "PRAGMA foreign_keys"), "1");
  ASSERT_FALSE(Exec(**db, "insert into policies(id) values ('p');"
                          "insert into policy_dependencies values ('p','n','a'),('p','n','b');"));
  ASSERT_FALSE(Exec(**db, "delete from policies where id = 'p'"));
  EXPECT_EQ(Query(**db, "select count(*) from policy_dependencies"), "0");
}

TEST(AppliedAtTest, FormatsLikeTheDriver) {
  const Time t = *ParseRFC3339("2026-12-15T08:17:40.123456789Z");
  EXPECT_EQ(FormatAppliedAt(t), "2026-12-15 08:17:40.123456789+00:00");
  // An offset of minus 5 h 30 min shows the same instant on another clock: 08:17 becomes 02:47,
  // and the fraction is unchanged.
  EXPECT_EQ(FormatAppliedAt(t.InOffset(-(5 * 3600 + 30 * 60))), "2026-12-15 02:47:40.123456789-05:30");
  // A fraction is written without padding, and a whole second, as in the next case, gets no
  // decimal point at all.
  EXPECT_EQ(FormatAppliedAt(*ParseRFC3339("2026-12-15T08:17:40.5+01:00")), "2026-12-15 08:17:40.5+01:00");
  EXPECT_EQ(FormatAppliedAt(*ParseRFC3339("2026-12-15T08:17:40+01:00")), "2026-12-15 08:17:40+01:00");
}

// Ties kIds, which the other tests rely on, to the actual list. Every script, up and down, must be
// non-empty and start with a line break.
TEST(MigrationsTest, ListAndScriptShape) {
  ASSERT_EQ(Migrations().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Migrations()[i].ID, kIds[i]);
    EXPECT_EQ(Migrations()[i].Up.front(), '\n');
    EXPECT_EQ(Migrations()[i].Down.front(), '\n');
  }
}

}  // namespace
}  // namespace plovet::storage
