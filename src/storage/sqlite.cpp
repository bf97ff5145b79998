/*
 * Stores applications, policies, schedules and tasks in SQLite tables and turns rows back into
 * model objects. The database work runs under mu_ on the one connection db_, so calls from
 * different threads take turns; the helpers run and transaction expect the lock to be held
 * already. Writes are wrapped in a transaction that is rolled back on the first failure. Many
 * reads go through Query or QueryOne, which bind the values, step the statement and pass each row
 * to a scan function that picks columns by position, so a select list and its scan function must
 * change together.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <optional>

namespace plovet::storage {

namespace {

// OR IGNORE skips a row that would break a uniqueness constraint, so a dependency listed twice
// need not fail the whole policy write.
constexpr const char* kInsertDependency =
    "INSERT OR IGNORE INTO policy_dependencies(policy_id, namespace, path) VALUES (?, ?, ?)";

// The deployment error as stored: its JSON form, or NULL when there is none.
Result<std::optional<std::string>> SerialiseDeploymentError(const model::Application& app) {
  // Three outcomes stay apart: an empty optional means there is no error to store, a string is the
  // JSON to store, and a failed Result means the error could not be turned into JSON, in which
  // case the callers write nothing.
  if (!app.DeploymentError) return std::optional<std::string>();
  auto text = app.DeploymentError->MarshalJSON();
  if (!text) return Fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// BindAll has no overload for an optional, so the callers bind this column on its own, with its
// index given by hand.
Error BindDeploymentError(sql::Statement& st, int index, const std::optional<std::string>& text) {
  return text ? st.Bind(index, std::string_view(*text)) : st.BindNull(index);
}

// Rebuilds an application from the columns json, status, deployment_error and ever_deployed, in
// that order. The JSON document supplies the bulk of the object, and the columns then overrule it.
// A NULL in any column but deployment_error fails the row.
Result<model::Application> ScanApplication(const sql::Statement& st) {
  std::string json;
  int64_t status = 0;
  bool ever_deployed = false;
  if (Error err = sql::ScanText(st, 0, json)) return Fail(err);
  if (Error err = sql::ScanInt(st, 1, status)) return Fail(err);
  std::optional<std::string> deployment_error;
  if (!st.IsNull(2)) deployment_error = st.Text(2);
  if (Error err = sql::ScanBool(st, 3, ever_deployed)) return Fail(err);
  auto app = model::NewApplicationFromJSON(json);
  if (!app) return Fail(app.error());
  // Status and EverDeployed are set after the parse so that the column values win over whatever
  // the document says. ClearEverDeployed, for one, changes the column and leaves the stored JSON
  // as it was.
  app->Status = static_cast<model::ApplicationStatus>(status);
  app->EverDeployed = ever_deployed;
  // NULL and an empty string both count as no stored error; anything else must parse, or the whole
  // row fails.
  if (deployment_error && !deployment_error->empty()) {
    auto record = errors::ErrorFromJSON(*deployment_error);
    if (!record) return Fail(record.error());
    app->DeploymentError = std::move(*record);
  }
  return app;
}

Result<model::Schedule> ScanSchedule(const sql::Statement& st) {
  model::Schedule s;
  // The targets stand in the order of the select list: column 0 goes to ID, column 4 to
  // NextRunTime. A new column needs a change here, in the loop bound and in each query that uses
  // this function.
  std::string* targets[] = {&s.ID, &s.ApplicationID, &s.ContextID, &s.PolicyID, &s.NextRunTime};
  for (int i = 0; i < 5; ++i) {
    if (Error err = sql::ScanText(st, i, *targets[i])) return Fail(err);
  }
  return s;
}

Result<model::Task> ScanTask(const sql::Statement& st) {
  model::Task t;
  // Same scheme as ScanSchedule, for queries that select id, schedule_id, application_id in that
  // order.
  std::string* targets[] = {&t.ID, &t.ScheduleID, &t.ApplicationID};
  for (int i = 0; i < 3; ++i) {
    if (Error err = sql::ScanText(st, i, *targets[i])) return Fail(err);
  }
  return t;
}

// Runs a query and maps every row; the first failure ends the read with that error alone.
template <class T, class Scan, class... Args>
Result<std::vector<T>> Query(sql::Connection& db, std::string_view sql, Scan scan, const Args&... args) {
  // The statement stays prepared for the connection's life, so the text must be fixed, with
  // changing values passed as arguments. The handle gives the statement back on every way out,
  // including the early error returns.
  auto st = db.Cached(sql);
  if (!st) return Fail(st.error());
  if (Error err = st->BindAll(args...)) return Fail(err);
  std::vector<T> out;
  while (true) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) {
      // Long lists are held for a whole step: no room is kept beyond their rows.
      out.shrink_to_fit();
      return out;
    }
    auto item = scan(*st);
    if (!item) return Fail(item.error());
    out.push_back(std::move(*item));
  }
}

// Runs a query expected to yield at most one row; no row gives ErrEntityNotFound.
template <class T, class Scan, class... Args>
Result<T> QueryOne(sql::Connection& db, std::string_view sql, Scan scan, const Args&... args) {
  // Only the first row is looked at and further rows are ignored. The statement need not reach its
  // end, because releasing the handle resets it.
  auto st = db.Cached(sql);
  if (!st) return Fail(st.error());
  if (Error err = st->BindAll(args...)) return Fail(err);
  auto row = st->Step();
  if (!row) return Fail(row.error());
  // No row is an ordinary outcome with its own error, distinct from a failed step, which returns
  // SQLite's message.
  if (!*row) return Fail(ErrEntityNotFound());
  return scan(*st);
}

}  // namespace

const Error& ErrEntityNotFound() {
  // A function-local static is built once, at first use, so it is ready even when called while
  // other static objects are still being initialised.
  static const Error kErr("entity not found");
  return kErr;
}

// Does not touch the file: the connection opens it at its first statement, so a bad path shows up
// as an error from the first call that uses the database.
Sqlite::Sqlite(std::string database_file, std::chrono::milliseconds busy_timeout, sql::OpenMode mode)
    : db_(std::move(database_file), busy_timeout, mode) {}

// Lends out the raw connection with mu_ held for the whole of work, which gives the exclusive hold
// that a migration run asks for. Work should use the connection it is given and not this object's
// other methods, which take mu_ themselves. No transaction is opened here.
Error Sqlite::WithConnection(const std::function<Error(sql::Connection&)>& work) {
  std::lock_guard lock(mu_);
  return work(db_);
}

// Runs one statement that yields no rows of interest. The caller holds mu_ and, where several
// statements belong together, has opened a transaction. The handle is released on return, so
// calling this in a loop with the same text reuses one prepared statement.
template <class... Args>
Error Sqlite::run(std::string_view sql, const Args&... args) {
  auto st = db_.Cached(sql);
  if (!st) return st.error();
  if (Error err = st->BindAll(args...)) return err;
  return st->Run();
}

// Runs work between BEGIN and COMMIT with mu_ already held by the caller. Any error from work
// undoes everything it wrote. Work must not start a transaction of its own, since SQLite does not
// nest BEGIN.
Error Sqlite::transaction(const std::function<Error()>& work) {
  if (Error err = db_.Begin()) return err;
  if (Error err = work()) {
    // The result of the rollback is dropped so that the caller sees the error that caused it.
    db_.Rollback();
    return err;
  }
  // A commit that fails is rolled back inside Commit, so no transaction stays open for the next
  // caller to run into.
  return db_.Commit();
}

// Spells out the steps of transaction by hand because each stage words its error differently:
// "Begin failed ...", "addApp failed <application> (<cause>)" or "Commit failed ...".
Error Sqlite::AddApplication(const model::Application& app) {
  std::lock_guard lock(mu_);
  if (Error err = db_.Begin()) return Error("Begin failed " + err.message());
  auto fail = [&](const Error& cause) {
    db_.Rollback();
    return Error("addApp failed " + app.String() + " (" + cause.message() + ")");
  };
  // Done after Begin so that a failure here takes the same path as a failed insert, with the
  // rollback and the "addApp failed" wording.
  auto deployment_error = SerialiseDeploymentError(app);
  if (!deployment_error) return fail(deployment_error.error());
  auto st = db_.Cached(
      "insert into applications(id, policy_id, context_id, json, status, deployment_error, ever_deployed) "
      "values (?, ?, ?, ?, ?, ?, ?)");
  if (!st) return fail(st.error());
  // BindAll fills parameters 1 to 5; 6 may be NULL and is bound separately, then 7 follows. Each
  // step runs only if the ones before it succeeded, so err keeps the first failure.
  Error err = st->BindAll(app.ID, app.PolicyID, app.ContextID, app.JSON, static_cast<int64_t>(app.Status));
  if (!err) err = BindDeploymentError(*st, 6, *deployment_error);
  if (!err) err = st->Bind(7, app.EverDeployed);
  if (!err) err = st->Run();
  if (err) return fail(err);
  if (Error commit = db_.Commit()) return Error("Commit failed " + commit.message());
  return {};
}

// The policy row and its dependency rows are written in one transaction, so a policy is never
// stored with only part of its dependencies.
Error Sqlite::AddPolicy(const model::Policy& policy) {
  std::lock_guard lock(mu_);
  return transaction([&]() -> Error {
    if (Error err = run("insert into policies(id, type, json) values (?, ?, ?)", policy.ID, policy.Type, policy.JSON)) {
      return err;
    }
    for (const auto& dep : policy.Dependencies) {
      if (Error err = run(kInsertDependency, policy.ID, dep.Namespace, dep.Path)) return err;
    }
    return {};
  });
}

Error Sqlite::AddSchedule(const model::Schedule& s) {
  std::lock_guard lock(mu_);
  return transaction([&] {
    return run("insert into schedules(id, application_id, context_id, policy_id, nextRunTime) values (?, ?, ?, ?, ?)",
               s.ID, s.ApplicationID, s.ContextID, s.PolicyID, s.NextRunTime);
  });
}

Error Sqlite::AddTask(const model::Task& t) {
  std::lock_guard lock(mu_);
  return transaction([&] {
    return run("insert into tasks(id, schedule_id, application_id) values (?, ?, ?)", t.ID, t.ScheduleID,
               t.ApplicationID);
  });
}

// The row is found by context and policy, not by app.ID. As with the other deletes, matching no
// row counts as success.
Error Sqlite::DeleteApplication(const model::Application& app) {
  std::lock_guard lock(mu_);
  return transaction(
      [&] { return run("delete from applications where context_id=? and policy_id=?", app.ContextID, app.PolicyID); });
}

Error Sqlite::DeletePolicy(const std::string& policy_id) {
  std::lock_guard lock(mu_);
  return transaction([&] { return run("delete from policies where id=?", policy_id); });
}

Error Sqlite::DeleteSchedule(const std::string& schedule_id) {
  std::lock_guard lock(mu_);
  return transaction([&] { return run("delete from schedules where id=?", schedule_id); });
}

Error Sqlite::DeleteTask(const std::string& task_id) {
  std::lock_guard lock(mu_);
  return transaction([&] { return run("delete from tasks where id=?", task_id); });
}

Result<model::Application> Sqlite::FindApplication(const std::string& policy_id, const std::string& context_id) {
  std::lock_guard lock(mu_);
  return QueryOne<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications where policy_id=? and context_id=?",
                                      ScanApplication, policy_id, context_id);
}

Result<model::Application> Sqlite::GetApplicationByID(const std::string& app_id) {
  std::lock_guard lock(mu_);
  return QueryOne<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications where id=?", ScanApplication, app_id);
}

Result<std::vector<model::Application>> Sqlite::GetApplicationsByPolicyID(const std::string& policy_id) {
  std::lock_guard lock(mu_);
  return Query<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications where policy_id=?", ScanApplication, policy_id);
}

// The status is compared as its number, the same form in which AddApplication and
// UpdateApplication store it.
Result<std::vector<model::Application>> Sqlite::GetApplicationsByStatus(model::ApplicationStatus status) {
  std::lock_guard lock(mu_);
  return Query<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications where status = ?", ScanApplication,
                                   static_cast<int64_t>(status));
}

Result<std::vector<model::Application>> Sqlite::GetApplicationsForDeployment() {
  std::lock_guard lock(mu_);
  using S = model::ApplicationStatus;
  // Rows come in falling numeric order of status, so the enum's values decide which kind of work
  // is listed first, and renumbering them would change that order. Applications with equal status
  // come in no set order.
  return Query<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications where status in (?, ?, ?, ?) order by status desc",
                                   ScanApplication, static_cast<int64_t>(S::ToAdd), static_cast<int64_t>(S::ToUpdate),
                                   static_cast<int64_t>(S::ToDelete),
                                   static_cast<int64_t>(S::ToRemoveWithoutRevokation));
}

// Groups the paths by namespace: rows (v1, a), (v1, b), (v2, c) give {v1: [a, b], v2: [c]}. A
// policy without dependency rows gives an empty map, not ErrEntityNotFound.
Result<std::map<std::string, std::vector<std::string>>> Sqlite::GetDependenciesForPolicy(const std::string& policy_id) {
  std::lock_guard lock(mu_);
  // The lambda, called on the spot, joins preparing and binding so that a failure of either gets
  // the same message from query_error. Errors from later steps are returned as SQLite words them.
  auto query = [&]() -> Result<sql::Statement> {
    auto st = db_.Prepare("SELECT namespace, path FROM policy_dependencies WHERE policy_id = ?");
    if (!st) return st;
    if (Error err = st->BindAll(policy_id)) return Fail(err);
    return st;
  }();
  const auto query_error = [&](const Error& err) {
    return Error("getting all dependencies for policy " + policy_id + " from database: " + err.message());
  };
  if (!query) return Fail(query_error(query.error()));
  std::map<std::string, std::vector<std::string>> out;
  while (true) {
    auto row = query->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    std::string ns, path;
    Error err = sql::ScanText(*query, 0, ns);
    if (!err) err = sql::ScanText(*query, 1, path);
    if (err) return Fail(Error("scanning dep id: " + err.message()));
    out[ns].push_back(std::move(path));
  }
}

// The reverse lookup of GetDependenciesForPolicy. Namespace and path must both match exactly, and
// no match gives an empty list.
Result<std::vector<std::string>> Sqlite::GetPoliciesForDependency(const model::Dependency& dep) {
  std::lock_guard lock(mu_);
  auto st = db_.Prepare("SELECT policy_id FROM policy_dependencies WHERE namespace = ? AND path = ?");
  const auto query_error = [&](const Error& err) {
    return Error("getting all policies for dependency " + dep.Namespace + ":" + dep.Path +
                 " from database: " + err.message());
  };
  if (!st) return Fail(query_error(st.error()));
  if (Error err = st->BindAll(dep.Namespace, dep.Path)) return Fail(query_error(err));
  std::vector<std::string> out;
  while (true) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    std::string id;
    if (Error err = sql::ScanText(*st, 0, id)) return Fail(Error("scanning dep id: " + err.message()));
    out.push_back(std::move(id));
  }
}

// A missing policy gives ErrEntityNotFound, while a stored document that does not parse gives the
// parser's error.
Result<model::Policy> Sqlite::GetPolicy(const std::string& policy_id) {
  std::lock_guard lock(mu_);
  return QueryOne<model::Policy>(
      db_, "select json from policies where id = ?",
      [](const sql::Statement& st) -> Result<model::Policy> {
        std::string json;
        if (Error err = sql::ScanText(st, 0, json)) return Fail(err);
        return model::NewPolicyFromJSON(json);
      },
      policy_id);
}

Result<model::Schedule> Sqlite::GetSchedule(const std::string& schedule_id) {
  std::lock_guard lock(mu_);
  return QueryOne<model::Schedule>(db_, "select id, application_id, context_id, policy_id, nextRunTime from schedules where id = ?", ScanSchedule, schedule_id);
}

// Schedules are matched by the application's context and policy, whereas GetTasksForApp matches by
// application id.
Result<std::vector<model::Schedule>> Sqlite::GetSchedulesForApp(const model::Application& app) {
  std::lock_guard lock(mu_);
  return Query<model::Schedule>(db_, "select id, application_id, context_id, policy_id, nextRunTime from schedules where context_id = ? and policy_id = ?", ScanSchedule,
                                app.ContextID, app.PolicyID);
}

Result<std::vector<model::Task>> Sqlite::GetTasksForApp(const std::string& app_id) {
  std::lock_guard lock(mu_);
  return Query<model::Task>(db_, "select id, schedule_id, application_id from tasks where application_id = ?", ScanTask, app_id);
}

Result<std::vector<model::Task>> Sqlite::GetTasksForSchedule(const std::string& schedule_id) {
  std::lock_guard lock(mu_);
  return Query<model::Task>(db_, "select id, schedule_id, application_id from tasks where schedule_id = ?", ScanTask, schedule_id);
}

Result<bool> Sqlite::IsEmpty() {
  std::lock_guard lock(mu_);
  // The comparison is done by SQLite and always yields one row holding 1 or 0: no applications
  // give 0 = 0, read as true; three give 3 = 0, read as false.
  auto empty = QueryOne<bool>(db_, "select count(*) = 0 from applications", [](const sql::Statement& st) -> Result<bool> {
    bool b = false;
    if (Error err = sql::ScanBool(st, 0, b)) return Fail(err);
    return b;
  });
  if (!empty) return Fail(Error("scanning query result: " + empty.error().message()));
  return empty;
}

// A status that no application has is absent from the map rather than present with 0. Five
// applications in status 1 and two in status 3 give {1: 5, 3: 2}.
Result<std::map<int, int64_t>> Sqlite::CountApplicationsByStatus() {
  std::lock_guard lock(mu_);
  using Row = std::pair<int64_t, int64_t>;
  auto rows = Query<Row>(db_, "select status, count(*) from applications group by status",
                         [](const sql::Statement& st) -> Result<Row> {
                           Row row;
                           if (Error err = sql::ScanInt(st, 0, row.first)) return Fail(err);
                           if (Error err = sql::ScanInt(st, 1, row.second)) return Fail(err);
                           return row;
                         });
  if (!rows) return Fail(rows.error());
  std::map<int, int64_t> counts;
  for (const auto& [status, count] : *rows) counts[static_cast<int>(status)] = count;
  return counts;
}

Result<std::vector<model::Application>> Sqlite::ListApplications() {
  std::lock_guard lock(mu_);
  return Query<model::Application>(db_, "select json, status, deployment_error, ever_deployed from applications", ScanApplication);
}

// The columns, and of the document the sequence id alone (SQLite's own JSON reader takes it out).
Result<std::vector<model::Application>> Sqlite::ListApplicationSummaries() {
  std::lock_guard lock(mu_);
  return Query<model::Application>(
      db_,
      "select id, context_id, policy_id, status, ever_deployed, json_extract(json, '$.sequenceId') from applications",
      [](const sql::Statement& st) -> Result<model::Application> {
        model::Application app;
        int64_t status = 0;
        Error err = sql::ScanText(st, 0, app.ID);
        if (!err) err = sql::ScanText(st, 1, app.ContextID);
        if (!err) err = sql::ScanText(st, 2, app.PolicyID);
        if (!err) err = sql::ScanInt(st, 3, status);
        if (!err) err = sql::ScanBool(st, 4, app.EverDeployed);
        if (err) return Fail(err);
        app.Status = static_cast<model::ApplicationStatus>(status);
        // A document without one reads as 0, as the whole document's parse gives.
        if (st.Type(5) == SQLITE_INTEGER) {
          app.SequenceID = st.Int(5);
        } else if (!st.IsNull(5)) {
          // A value of another type, such as 1.5 or the string "7", is refused instead of
          // converted, and that one row fails the whole list.
          return Fail(Error("json: cannot unmarshal " + st.Text(5) + " into Go struct field Application.sequenceId of type int64"));
        }
        return app;
      });
}

// Reads a page of policies at a time under the lock and hands them out with the lock released, so
// that `each` may use the storage. Like the two dependency reads, each page's statement is prepared
// anew: a missing table then fails the query (a kept statement would fail at its first row).
Error Sqlite::ForEachPolicy(const std::function<Error(model::Policy&&)>& each) {
  // Limits how many parsed policies are held at once and how long the lock is kept. With 130
  // policies the pages hold 64, 64 and 2; with exactly 128 a third, empty page ends the walk.
  constexpr int64_t kPageRows = 64;
  // Resuming by id rather than by an offset means that rows deleted between pages do not shift the
  // rest. A policy added between pages is met only if its id sorts after this one.
  std::string after;  // the id of the last row handed out; rows are walked in id order
  bool first = true;
  while (true) {
    std::vector<model::Policy> page;
    // Keeps a read failure until the policies read before it on this page have been handed out.
    Error read;
    {
      // Declared before the statement, so the statement is finalised while the lock is still held.
      std::lock_guard lock(mu_);
      auto st = db_.Prepare(first ? "select json, id from policies order by id limit ?"
                                  : "select json, id from policies where id > ? order by id limit ?");
      if (!st) return Error("getting all policies from database: " + st.error().message());
      // The first page has the limit as its only parameter; later pages have the id first and the
      // limit second. Bind makes SQLite copy the text, so overwriting after in the loop below does
      // not disturb the running query.
      Error bound = first ? st->BindAll(kPageRows) : st->BindAll(after, kPageRows);
      if (bound) return Error("getting all policies from database: " + bound.message());
      while (static_cast<int64_t>(page.size()) < kPageRows) {
        auto row = st->Step();
        if (!row) {
          read = row.error();
          break;
        }
        if (!*row) break;
        std::string json;
        Error scanned = sql::ScanText(*st, 0, json);
        if (!scanned) scanned = sql::ScanText(*st, 1, after);
        if (scanned) {
          read = Error("scanning policy: " + scanned.message());
          break;
        }
        auto policy = model::NewPolicyFromJSON(json);
        if (!policy) {
          read = Error("making policy out of json: " + policy.error().message());
          break;
        }
        page.push_back(std::move(*policy));
      }
    }
    first = false;
    // A short page means the table is exhausted; a full one may have more behind it, so another
    // query is needed to find out.
    const bool last = read || static_cast<int64_t>(page.size()) < kPageRows;
    for (model::Policy& policy : page) {
      // An error from the callback stops the walk at once: the rest of the page is dropped, and
      // the callback's error is returned even if a read error is waiting.
      if (Error err = each(std::move(policy))) return err;
    }
    if (read) return read;
    if (last) return {};
  }
}

// Takes no lock itself, because ForEachPolicy locks for each page. The list can therefore mix
// states if another thread writes between pages, unlike the lists read under a single lock. On an
// error the policies gathered so far are discarded.
Result<std::vector<model::Policy>> Sqlite::ListPolicies() {
  std::vector<model::Policy> out;
  if (Error err = ForEachPolicy([&](model::Policy&& policy) {
        out.push_back(std::move(policy));
        return Error();
      })) {
    return Fail(err);
  }
  return out;
}

Result<std::vector<model::Schedule>> Sqlite::ListSchedules() {
  std::lock_guard lock(mu_);
  return Query<model::Schedule>(db_, "select id, application_id, context_id, policy_id, nextRunTime from schedules", ScanSchedule);
}

Result<std::vector<model::Task>> Sqlite::ListTasks() {
  std::lock_guard lock(mu_);
  return Query<model::Task>(db_, "select id, schedule_id, application_id from tasks", ScanTask);
}

// Finds the row by context and policy and overwrites its id as well, so an application may return
// under a new id. If no row matches, nothing is written and the call still succeeds.
Error Sqlite::UpdateApplication(const model::Application& app) {
  std::lock_guard lock(mu_);
  return transaction([&]() -> Error {
    auto deployment_error = SerialiseDeploymentError(app);
    if (!deployment_error) return deployment_error.error();
    // The two-argument max lets ever_deployed rise but not fall: a stored 1 with app.EverDeployed
    // false gives max(1, 0) = 1. Setting it back to 0 is left to ClearEverDeployed.
    auto st = db_.Cached(
        "update applications set id=?, json=?, status=?, deployment_error=?, ever_deployed=max(ever_deployed, ?) "
        "where context_id=? and policy_id=?");
    if (!st) return st.error();
    Error err = st->BindAll(app.ID, app.JSON, static_cast<int64_t>(app.Status));
    if (!err) err = BindDeploymentError(*st, 4, *deployment_error);
    if (!err) err = st->Bind(5, app.EverDeployed);
    if (!err) err = st->Bind(6, std::string_view(app.ContextID));
    if (!err) err = st->Bind(7, std::string_view(app.PolicyID));
    if (!err) err = st->Run();
    return err;
  });
}

// A separate statement is needed because UpdateApplication cannot lower the flag. Only the column
// changes, which is enough since ScanApplication takes the flag from there.
Error Sqlite::ClearEverDeployed(const model::Application& app) {
  std::lock_guard lock(mu_);
  return transaction([&] {
    return run("update applications set ever_deployed=0 where context_id=? and policy_id=?", app.ContextID,
               app.PolicyID);
  });
}

Error Sqlite::UpdatePolicy(const model::Policy& policy) {
  std::lock_guard lock(mu_);
  return transaction([&]() -> Error {
    if (Error err = run("update policies set json=?, type=? where id=?", policy.JSON, policy.Type, policy.ID)) {
      return err;
    }
    // The dependencies are replaced as a whole, so those the new policy no longer has do not
    // linger: {a, b} updated to {b, c} ends as {b, c}. Being in one transaction, a failed insert
    // brings the old set back.
    if (Error err = run("DELETE FROM policy_dependencies WHERE policy_id=?", policy.ID)) return err;
    for (const auto& dep : policy.Dependencies) {
      if (Error err = run(kInsertDependency, policy.ID, dep.Namespace, dep.Path)) return err;
    }
    return {};
  });
}

Error Sqlite::UpdateSchedule(const model::Schedule& s) {
  std::lock_guard lock(mu_);
  return transaction([&] {
    // The id comes last because the values follow the order of the question marks, and the where
    // clause stands at the end.
    return run("update schedules set application_id=?, context_id=?, policy_id=?, nextRunTime=? where id=?",
               s.ApplicationID, s.ContextID, s.PolicyID, s.NextRunTime, s.ID);
  });
}

}  // namespace plovet::storage
