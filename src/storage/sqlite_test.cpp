/*
 * Runs the storage against real SQLite files and checks both what it returns and what it leaves in
 * the tables. The fixture opens a new database for a test, the helpers parse small JSON documents
 * into records, and raw SQL on the same connection inspects columns or plants rows that the typed
 * calls would not write. An Error converts to true when it holds a failure, while a Result
 * converts to true when it holds a value, so ASSERT_FALSE on a write means that it succeeded. The
 * last test leaves the storage out and drives the connection's statement cache directly.
 */
#include "storage/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <tuple>

#include "storage/migrate.h"
#include "storage/test_db.h"
#include "testing/fakes.h"

namespace plovet::storage {
namespace {

using model::Application;
using model::ApplicationStatus;
using model::Dependency;
using model::Policy;

// The record comes from the parser, so its JSON text and its fields agree. Status is not part of
// that document and is set afterwards. The sequence id is fixed at 3, which the expected error
// texts repeat. Arguments go into the JSON unescaped, so they must not contain quotes or
// backslashes.
Application App(const std::string& id, const std::string& policy, const std::string& context,
                ApplicationStatus status = ApplicationStatus::ToAdd) {
  const std::string json = R"({"id":")" + id + R"(","context":{"id":")" + context + R"("},"policy":{"id":")" +
                           policy + R"(","type":"t"},"enabled":true,"sequenceId":3})";
  auto app = model::NewApplicationFromJSON(json);
  EXPECT_TRUE(app);
  app->Status = status;
  return *app;
}

// Dependencies are written in the order given, duplicates included, because one test counts on a
// repeated pair reaching the storage. As in App, the strings are not escaped.
Policy Pol(const std::string& id, std::vector<std::pair<std::string, std::string>> deps = {}) {
  std::string json = R"({"id":")" + id + R"(","type":"policy.x","externalDependencies":[)";
  for (size_t i = 0; i < deps.size(); ++i) {
    // The comma goes before an element, and the first one (i = 0) gets none, so two pairs become
    // {..},{..} and an empty list leaves a valid [].
    json += (i ? "," : "") + std::string(R"({"namespace":")") + deps[i].first + R"(","path":")" + deps[i].second + "\"}";
  }
  json += "]}";
  auto policy = model::NewPolicyFromJSON(json);
  EXPECT_TRUE(policy);
  return *policy;
}

// Members are destroyed in reverse order, so the fixture lets go of the storage before the
// directory that holds its file. Keep dir_ declared first.
class SqliteTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests can use db_ without
  // checking it.
  void SetUp() override {
    auto db = Init(dir_.File("s.db"), log::Logger::Discard());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  // Accepts several statements in one script. It takes the storage's lock through WithConnection,
  // so it must not be called from inside another WithConnection callback: the mutex is not
  // recursive.
  Error Exec(const std::string& script) {
    return db_->WithConnection([&](sql::Connection& c) { return c.Exec(script.c_str()); });
  }
  // Returns the rows as text with columns joined by '|', which lets one string comparison cover a
  // whole row.
  std::string Query(const std::string& q) {
    std::string out;
    db_->WithConnection([&](sql::Connection& c) {
      out = testdb::Dump(c, q);
      return Error();
    });
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<Sqlite> db_;
};

TEST_F(SqliteTest, ApplicationRoundTripAndIdentity) {
  EXPECT_TRUE(*db_->IsEmpty());
  auto missing = db_->FindApplication("p", "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrEntityNotFound());
  EXPECT_EQ(missing.error().message(), "entity not found");
  EXPECT_EQ(db_->GetApplicationByID("a").error(), ErrEntityNotFound());

  Application app = App("a1", "p", "c", ApplicationStatus::Deployed);
  app.EverDeployed = true;
  errors::Error record;
  record.Domain = "d";
  record.Code = "c";
  record.SetMessage("m");
  app.DeploymentError = record;
  ASSERT_FALSE(db_->AddApplication(app));
  EXPECT_FALSE(*db_->IsEmpty());
  // Reads the columns rather than the record, which pins the stored form: Deployed is written as
  // 6, the flag as 1, and the error as JSON in which the code "c" also fills "reason" and the
  // message sits under "debug".
  EXPECT_EQ(Query("select id, policy_id, context_id, status, deployment_error, ever_deployed from applications"),
            R"(a1|p|c|6|{"domain":"d","code":"c","reason":"c","debug":{"msg":"m"}}|1)");

  auto found = db_->FindApplication("p", "c");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, app);

  // ever_deployed only rises; the row is chosen by the pair and takes the new id.
  Application changed = App("a2", "p", "c", ApplicationStatus::Error);
  // The new record carries id a2, status Error, no deployment error and no raised flag, so the
  // checks below tell apart what an update overwrites from what it keeps.
  ASSERT_FALSE(db_->UpdateApplication(changed));
  auto by_new_id = db_->GetApplicationByID("a2");
  ASSERT_TRUE(by_new_id) << by_new_id.error().message();
  EXPECT_TRUE(by_new_id->EverDeployed);
  EXPECT_EQ(by_new_id->Status, ApplicationStatus::Error);
  // Unlike the flag, the deployment error follows the update: a record without one clears what was
  // stored.
  EXPECT_FALSE(by_new_id->DeploymentError);
  EXPECT_EQ(db_->GetApplicationByID("a1").error(), ErrEntityNotFound());
  // Only its own operation clears it, on the row of the pair.
  ASSERT_FALSE(db_->ClearEverDeployed(App("ignored-id", "p", "c")));
  EXPECT_FALSE(db_->GetApplicationByID("a2")->EverDeployed);
  EXPECT_EQ(db_->GetApplicationByID("a2")->Status, ApplicationStatus::Error);
  EXPECT_FALSE(db_->ClearEverDeployed(App("zz", "p", "other")));

  // Updates and deletes of a pair that has no row succeed and change nothing.
  EXPECT_FALSE(db_->UpdateApplication(App("zz", "p", "other")));
  EXPECT_FALSE(db_->DeleteApplication(App("zz", "p", "other")));
  EXPECT_EQ(db_->ListApplications()->size(), 1u);
  EXPECT_FALSE(db_->DeleteApplication(App("ignored-id", "p", "c")));
  EXPECT_TRUE(*db_->IsEmpty());
}

TEST_F(SqliteTest, AddApplicationErrorsAndEmptyDeploymentError) {
  Application app = App("a1", "p", "c");
  ASSERT_FALSE(db_->AddApplication(app));
  // The record repeats both the id and the policy/context pair, and the failure is reported on the
  // id. The message wraps the database's text in a description of the application.
  EXPECT_EQ(db_->AddApplication(app).message(),
            "addApp failed (ID: a1, ContextID: c, PolicyID: p, Status: to_add, SeqID 3) "
            "(UNIQUE constraint failed: applications.id)");
  // JSON has no form for NaN, so encoding the deployment error fails. The id and the pair are both
  // new here, so nothing else could refuse the row, and the count below shows that none was
  // written.
  Application bad = App("a2", "p2", "c");
  bad.DeploymentError = errors::Error{};
  bad.DeploymentError->AddContext("x", std::nan(""));
  EXPECT_EQ(db_->AddApplication(bad).message(),
            "addApp failed (ID: a2, ContextID: c, PolicyID: p2, Status: to_add, SeqID 3) "
            "(json: unsupported value: NaN)");
  EXPECT_EQ(db_->ListApplications()->size(), 1u);

  ASSERT_FALSE(Exec("update applications set deployment_error = ''"));
  auto read = db_->GetApplicationByID("a1");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->DeploymentError);
}

TEST_F(SqliteTest, ApplicationQueriesByStatusPolicyAndForDeployment) {
  // The statuses are inserted out of order so that the sorted result cannot come from insertion
  // order. Only status 6 goes to policy q, which leaves four applications under p.
  const int statuses[] = {0, 2, 6, 11, 1};
  for (int s : statuses) {
    ASSERT_FALSE(db_->AddApplication(App("a" + std::to_string(s), s == 6 ? "q" : "p", "c" + std::to_string(s),
                                         static_cast<ApplicationStatus>(s))));
  }
  auto deploy = db_->GetApplicationsForDeployment();
  ASSERT_TRUE(deploy) << deploy.error().message();
  std::vector<int> order;
  for (const auto& a : *deploy) order.push_back(static_cast<int>(a.Status));
  // Deployed (6) is left out and the rest come by falling status: 0, 2, 11, 1 as inserted becomes
  // 11, 2, 1, 0.
  EXPECT_EQ(order, (std::vector<int>{11, 2, 1, 0}));
  EXPECT_EQ(db_->GetApplicationsByStatus(ApplicationStatus::Deployed)->at(0).ID, "a6");
  // A list query that matches nothing succeeds with an empty list, whereas the single-record
  // lookups return ErrEntityNotFound.
  EXPECT_TRUE(db_->GetApplicationsByStatus(ApplicationStatus::Completed)->empty());
  EXPECT_EQ(db_->GetApplicationsByPolicyID("p")->size(), 4u);
  EXPECT_EQ(db_->ListApplications()->size(), 5u);
}

// One unreadable row fails the whole list, even though a1 is good. The steps break row a2 in a
// different place in turn, and a later step must repair the earlier damage or the old error would
// still be the one reported.
TEST_F(SqliteTest, BadApplicationRowsFailTheRead) {
  ASSERT_FALSE(db_->AddApplication(App("a1", "p", "c")));
  ASSERT_FALSE(Exec("insert into applications(id, policy_id, context_id, json, status) values ('a2','p','c2',NULL,0)"));
  auto list = db_->ListApplications();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(),
            R"(sql: Scan error on column index 0, name "json": converting NULL to string is unsupported)");
  ASSERT_FALSE(Exec("update applications set json = '{\"id\":5}' where id = 'a2'"));
  EXPECT_EQ(db_->GetApplicationsByPolicyID("p").error().message(),
            "json: cannot unmarshal number into Go struct field Application.id of type string");
  // The document {} parses, so the failure now comes from the deployment error. The row is still
  // found by p and c2 because the lookup uses the columns, not the ids in the document.
  ASSERT_FALSE(Exec("update applications set json = '{}', deployment_error = 'x' where id = 'a2'"));
  EXPECT_EQ(db_->FindApplication("p", "c2").error().message(),
            "invalid character 'x' looking for beginning of value");
  // A NULL deployment error is acceptable and simply means none, which lets the NULL status be the
  // failure that shows.
  ASSERT_FALSE(Exec("update applications set deployment_error = NULL, status = NULL where id = 'a2'"));
  EXPECT_EQ(db_->FindApplication("p", "c2").error().message(),
            R"(sql: Scan error on column index 1, name "status": converting NULL to int is unsupported)");
}

TEST_F(SqliteTest, PolicyDependencies) {
  ASSERT_FALSE(db_->AddPolicy(Pol("p1", {{"credentials_store", "/a"}, {"credentials_store", "/a"},
                                         {"credentials_store", "/b"}, {"script_repository", "/s"}})));
  ASSERT_FALSE(db_->AddPolicy(Pol("p2", {{"script_repository", "/s"}})));
  // Four dependencies were given and /a appears twice, so three rows are stored. The policy's own
  // JSON, compared further down, keeps the duplicate.
  EXPECT_EQ(Query("select count(*) from policy_dependencies where policy_id = 'p1'"), "3");
  auto deps = db_->GetDependenciesForPolicy("p1");
  ASSERT_TRUE(deps) << deps.error().message();
  EXPECT_EQ(*deps, (std::map<std::string, std::vector<std::string>>{{"credentials_store", {"/a", "/b"}},
                                                                     {"script_repository", {"/s"}}}));
  auto users = db_->GetPoliciesForDependency(Dependency{.Namespace = "script_repository", .Path = "/s"});
  ASSERT_TRUE(users);
  // The order of the returned ids is not part of what is checked, so they are sorted before the
  // comparison.
  std::sort(users->begin(), users->end());
  EXPECT_EQ(*users, (std::vector<std::string>{"p1", "p2"}));

  auto policy = db_->GetPolicy("p1");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->JSON, Pol("p1", {{"credentials_store", "/a"}, {"credentials_store", "/a"},
                                     {"credentials_store", "/b"}, {"script_repository", "/s"}})
                              .JSON);
  EXPECT_EQ(db_->GetPolicy("nope").error(), ErrEntityNotFound());

  // An update replaces the dependency rows as a set, so a policy without dependencies ends up with
  // none. Type is changed on the record after parsing while its JSON still says policy.x, which
  // shows that the type column is filled from the field.
  Policy replaced = Pol("p1");
  replaced.Type = "policy.y";
  ASSERT_FALSE(db_->UpdatePolicy(replaced));
  EXPECT_TRUE(db_->GetDependenciesForPolicy("p1")->empty());
  EXPECT_EQ(Query("select type from policies where id = 'p1'"), "policy.y");

  ASSERT_FALSE(db_->DeletePolicy("p2"));
  // p1 lost its rows in the update above, so a count of zero means that deleting p2 removed its
  // dependency as well.
  EXPECT_EQ(Query("select count(*) from policy_dependencies"), "0");
  EXPECT_EQ(db_->ListPolicies()->size(), 1u);
  // The walk hands out the listed records, and stops at the first error of its reader.
  ASSERT_FALSE(db_->AddPolicy(Pol("p3")));
  std::vector<Policy> walked;
  EXPECT_FALSE(db_->ForEachPolicy([&](Policy&& policy) {
    walked.push_back(std::move(policy));
    return Error();
  }));
  EXPECT_EQ(walked, db_->ListPolicies().value());
  int calls = 0;
  // Two policies are stored at this point, so a walk that ignored the error would call the reader
  // twice.
  EXPECT_EQ(db_->ForEachPolicy([&](Policy&&) { return ++calls == 1 ? Error("enough") : Error(); }).message(), "enough");
  EXPECT_EQ(calls, 1);
}

// The walk reads in pages, and hands each policy out with the storage unlocked: a reader may use
// the storage, from its own thread or another, and sees every row once across page boundaries.
TEST_F(SqliteTest, ForEachPolicyLetsItsReaderUseTheStorage) {
  std::set<std::string> ids;
  for (int i = 0; i < 130; ++i) {
    // Numbers from 1000 to 1129 all have four digits, so text order equals numeric order and the
    // set yields the ids in the order the walk must produce.
    ids.insert("p" + std::to_string(1000 + i));
    ASSERT_FALSE(db_->AddPolicy(Pol("p" + std::to_string(1000 + i))));
  }
  std::vector<std::string> walked;
  std::future<Result<Policy>> other;  // outlives the walk: a blocked read must not block its end
  Error err = db_->ForEachPolicy([&](Policy&& policy) {
    if (walked.empty()) {
      // The launch policy forces a real second thread. The id is copied because, after a timeout,
      // the callback returns and its policy may be gone while that thread is still waiting to
      // read.
      other = std::async(std::launch::async, [&, id = policy.ID] { return db_->GetPolicy(id); });
      if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Error("the storage is locked");
    }
    // A second lock of the same mutex by its own thread could hang forever. The timed check above
    // comes first so that a walk holding the lock ends in an error instead.
    Result<Policy> read = db_->GetPolicy(policy.ID);
    if (!read) return read.error();
    walked.push_back(read->ID);
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(walked, std::vector<std::string>(ids.begin(), ids.end()));
}

// A summary is read from the columns and the sequence id alone: it holds what the full record
// holds of those fields, and a document that no longer parses whole fails only its full reads.
TEST_F(SqliteTest, ApplicationSummariesReadTheColumns) {
  Application deployed = App("a1", "p", "c1", ApplicationStatus::Deployed);
  deployed.EverDeployed = true;
  ASSERT_FALSE(db_->AddApplication(deployed));
  ASSERT_FALSE(db_->AddApplication(App("a2", "p", "c2", ApplicationStatus::Error)));
  // The numeric id makes the full parse fail, and 7 differs from the 3 that App writes, so the
  // summary must take its sequence id from the current document and its id from the column.
  ASSERT_FALSE(Exec(R"(update applications set json = '{"id":5,"sequenceId":7}' where id = 'a2')"));

  auto summaries = db_->ListApplicationSummaries();
  ASSERT_TRUE(summaries) << summaries.error().message();
  ASSERT_EQ(summaries->size(), 2u);
  std::sort(summaries->begin(), summaries->end(), [](const Application& a, const Application& b) { return a.ID < b.ID; });
  const Application& a1 = (*summaries)[0];
  EXPECT_EQ(std::tie(a1.ID, a1.ContextID, a1.PolicyID, a1.Status, a1.SequenceID, a1.EverDeployed),
            std::tie(deployed.ID, deployed.ContextID, deployed.PolicyID, deployed.Status, deployed.SequenceID,
                     deployed.EverDeployed));
  // A summary carries no document, so it cannot stand in for a full record where the JSON is
  // needed.
  EXPECT_TRUE(a1.JSON.empty());
  const Application& a2 = (*summaries)[1];
  EXPECT_EQ(std::tie(a2.ID, a2.ContextID, a2.Status, a2.SequenceID), std::make_tuple("a2", "c2", ApplicationStatus::Error, int64_t{7}));
  EXPECT_FALSE(db_->GetApplicationByID("a2"));

  // The sequence id is the one part of the document a summary depends on. As text instead of a
  // number, it fails the whole listing, a1 included.
  ASSERT_FALSE(Exec(R"(update applications set json = '{"sequenceId":"7"}' where id = 'a2')"));
  EXPECT_FALSE(db_->ListApplicationSummaries());
}

TEST_F(SqliteTest, PolicyWritesAreAtomic) {
  // RAISE(ABORT) undoes only the statement that hit it. The policy row and the /a dependency
  // written before it would therefore remain if the storage did not roll back its transaction.
  ASSERT_FALSE(Exec("CREATE TRIGGER no_b BEFORE INSERT ON policy_dependencies WHEN NEW.path = '/b' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_EQ(db_->AddPolicy(Pol("p1", {{"n", "/a"}, {"n", "/b"}})).message(), "refused");
  EXPECT_EQ(Query("select count(*) from policies"), "0");
  EXPECT_EQ(Query("select count(*) from policy_dependencies"), "0");

  ASSERT_FALSE(db_->AddPolicy(Pol("p1", {{"n", "/a"}})));
  EXPECT_EQ(db_->UpdatePolicy(Pol("p1", {{"n", "/b"}})).message(), "refused");
  // Finding /a still there shows that the rollback also restores the dependencies that the failed
  // update was replacing.
  EXPECT_EQ(Query("select path from policy_dependencies"), "/a");
}

// The message prefixes tell the failing stage apart: running the query, scanning a column, or
// parsing the document.
TEST_F(SqliteTest, PolicyReadErrors) {
  ASSERT_FALSE(db_->AddPolicy(Pol("p1")));
  ASSERT_FALSE(Exec("insert into policies(id, json) values ('p2', '{')"));
  EXPECT_EQ(db_->ListPolicies().error().message(), "making policy out of json: unexpected end of JSON input");
  ASSERT_FALSE(Exec("update policies set json = NULL where id = 'p2'"));
  EXPECT_EQ(db_->ListPolicies().error().message(),
            R"(scanning policy: sql: Scan error on column index 0, name "json": converting NULL to string is unsupported)");
  ASSERT_FALSE(Exec("insert into policy_dependencies values ('p1', NULL, '/x')"));
  EXPECT_EQ(db_->GetDependenciesForPolicy("p1").error().message(),
            R"(scanning dep id: sql: Scan error on column index 0, name "namespace": converting NULL to string is unsupported)");

  // Dropping the tables makes the queries themselves fail. This has to stay last, since nothing
  // after it can store or read these records.
  ASSERT_FALSE(Exec("DROP TABLE policy_dependencies; DROP TABLE policies; DROP TABLE applications;"));
  EXPECT_EQ(db_->ListPolicies().error().message(), "getting all policies from database: no such table: policies");
  EXPECT_EQ(db_->GetDependenciesForPolicy("p1").error().message(),
            "getting all dependencies for policy p1 from database: no such table: policy_dependencies");
  EXPECT_EQ(db_->GetPoliciesForDependency(Dependency{.Namespace = "n", .Path = "/a"}).error().message(),
            "getting all policies for dependency n:/a from database: no such table: policy_dependencies");
  EXPECT_EQ(db_->IsEmpty().error().message(), "scanning query result: no such table: applications");
  EXPECT_EQ(db_->AddApplication(App("a", "p", "c")).message(),
            "addApp failed (ID: a, ContextID: c, PolicyID: p, Status: to_add, SeqID 3) (no such table: applications)");
}

TEST_F(SqliteTest, SchedulesAndTasks) {
  model::Schedule s{.ID = "s1", .ApplicationID = "a", .ContextID = "c", .PolicyID = "p", .NextRunTime = "t1"};
  ASSERT_FALSE(db_->AddSchedule(s));
  ASSERT_FALSE(db_->AddSchedule({.ID = "s2", .ApplicationID = "b", .ContextID = "c", .PolicyID = "q"}));
  EXPECT_FALSE(db_->AddSchedule(s).ok());
  EXPECT_EQ(*db_->GetSchedule("s1"), s);
  EXPECT_EQ(db_->GetSchedule("x").error(), ErrEntityNotFound());
  s.NextRunTime = "t2";
  s.ApplicationID = "a2";
  ASSERT_FALSE(db_->UpdateSchedule(s));
  EXPECT_EQ(*db_->GetSchedule("s1"), s);
  // Schedules are matched by policy and context, not by application id: "any" differs from the
  // stored a2. The other schedule shares context c but has policy q, so it is left out.
  EXPECT_EQ(*db_->GetSchedulesForApp(App("any", "p", "c")), std::vector<model::Schedule>{s});
  EXPECT_EQ(db_->ListSchedules()->size(), 2u);

  model::Task t1{.ID = "t1", .ScheduleID = "s1", .ApplicationID = "a"};
  // Both tasks name application a but different schedules, which separates the two lookups: one
  // task for s1, two for the application.
  model::Task t2{.ID = "t2", .ScheduleID = "s2", .ApplicationID = "a"};
  ASSERT_FALSE(db_->AddTask(t1));
  ASSERT_FALSE(db_->AddTask(t2));
  EXPECT_EQ(*db_->GetTasksForSchedule("s1"), std::vector<model::Task>{t1});
  EXPECT_EQ(db_->GetTasksForApp("a")->size(), 2u);
  ASSERT_FALSE(db_->DeleteTask("t1"));
  EXPECT_EQ(*db_->ListTasks(), std::vector<model::Task>{t2});
  // Task t2 still names s2, and that does not prevent the schedule from being deleted.
  ASSERT_FALSE(db_->DeleteSchedule("s2"));
  EXPECT_EQ(db_->ListSchedules()->size(), 1u);

  // A schedule left without context and policy (its application was gone when they were filled).
  ASSERT_FALSE(Exec("insert into schedules(id, application_id, nextRunTime) values ('s3', 'gone', 't')"));
  EXPECT_EQ(db_->ListSchedules().error().message(),
            R"(sql: Scan error on column index 2, name "context_id": converting NULL to string is unsupported)");
  EXPECT_EQ(db_->GetSchedule("s3").error().message(),
            R"(sql: Scan error on column index 2, name "context_id": converting NULL to string is unsupported)");
}

TEST_F(SqliteTest, LockedDatabaseIsAnError) {
  // A zero timeout makes a held lock an immediate error; the default would wait five seconds
  // first.
  Sqlite other(dir_.File("s.db"), std::chrono::milliseconds(0));
  // The transaction belongs to the connection, not to the callback, so the write lock stays held
  // after WithConnection returns and until the Commit below.
  ASSERT_FALSE(other.WithConnection([](sql::Connection& c) { return c.Exec("BEGIN EXCLUSIVE"); }));
  Sqlite impatient(dir_.File("s.db"), std::chrono::milliseconds(0));
  EXPECT_EQ(impatient.AddSchedule({.ID = "s"}).message(), "database is locked");
  // Readers are not held up by a writer: they read the last committed state.
  EXPECT_TRUE(impatient.ListTasks());
  ASSERT_FALSE(other.WithConnection([](sql::Connection& c) { return c.Commit(); }));
  // The same id is accepted now, so the refused attempt left no row behind.
  EXPECT_FALSE(impatient.AddSchedule({.ID = "s"}));
}


// A statement handed out by the cache is given back reset: the next user starts from the first
// row with no value left bound, and a user of the same text while it is held gets its own.
TEST(SqlConnectionTest, CachedStatementsAreGivenBackResetAndNeverShared) {
  testing::TempDir dir;
  sql::Connection c(dir.File("c.db"));
  // json_each returns one row for each array element, so the bound value alone decides what the
  // statement yields and a leftover binding or position is easy to see.
  const char* text = "select value from json_each(?)";
  {
    auto held = c.Cached(text);
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_FALSE(held->BindAll("[1,2,3]"));
    ASSERT_TRUE(*held->Step());
    EXPECT_EQ(held->Int(0), 1);
    auto other = c.Cached(text);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_FALSE(other->BindAll("[7]"));
    ASSERT_TRUE(*other->Step());
    EXPECT_EQ(other->Int(0), 7);
    // The second statement has already been bound and stepped. Getting 2 here, the next element of
    // [1,2,3], shows that the first kept its own position and values.
    ASSERT_TRUE(*held->Step());
    EXPECT_EQ(held->Int(0), 2);
  }
  auto again = c.Cached(text);
  ASSERT_TRUE(again) << again.error().message();
  // Nothing is bound this time, so the parameter is NULL. A kept binding would give 1 or 7, and a
  // statement that was not reset could continue with 3. Step succeeds with false when there is no
  // row, so success and value are checked separately.
  auto row = again->Step();
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_FALSE(*row);  // json_each(NULL): the earlier value is gone
}

}  // namespace
}  // namespace plovet::storage
