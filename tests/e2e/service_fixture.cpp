#include "tests/e2e/service_fixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/local_client.h"

namespace plovet::e2e {

using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, so polling can begin before a process
// has created its log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Json> ReadJsonLines(const std::string& path) {
  std::vector<Json> records;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that does not parse, such as one plovet is still writing, comes
    // back discarded and is skipped instead of ending the test.
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(std::move(record));
  }
  return records;
}

// The id comes from the context alone: "ctx-r" gives "app-ctx-r" whatever the policy, so two
// applications for one context share an id.
Json Application(const std::string& context, const std::string& policy, const std::string& type, int sequence) {
  return Json{{"id", "app-" + context},
              {"context", {{"id", context}, {"type", "machine"}}},
              {"policy", {{"id", policy}, {"type", type}}},
              {"enabled", true},
              {"sequenceId", sequence}};
}

Json Policy(const std::string& id, const std::string& type) {
  return Json{{"id", id}, {"type", type}, {"enabled", true}, {"settings", {{"level", 1}}}};
}

namespace {

// Runs `sql` with one text parameter on a read-only connection and reads the first row.
template <class F>
auto QueryOne(const std::string& db_path, const std::string& sql, const std::optional<std::string>& key, F read)
    -> std::optional<decltype(read(nullptr))> {
  // Stays empty when the database cannot be opened, the statement cannot be prepared or no row
  // matches; callers cannot tell these apart.
  std::optional<decltype(read(nullptr))> result;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // plovet may hold a lock while it writes, so a read waits up to two seconds before it gives
    // up.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (key) sqlite3_bind_text(st, 1, key->c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) result = read(st);
    }
    // Must come before the close, which refuses while a statement is open. After a failed prepare
    // the pointer is null and this does nothing.
    sqlite3_finalize(st);
  }
  // Outside the open check because SQLite usually hands back a handle even when opening fails, and
  // that handle must be released too.
  sqlite3_close(db);
  return result;
}

std::string ColumnText(sqlite3_stmt* st, int i) {
  // SQL NULL arrives as a null pointer and becomes "", so a NULL error column and an empty one
  // look the same to tests.
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

}  // namespace

ServiceTest::ServiceTest() {
  scenario_ = Json{{"registration", "cloud"},
                   {"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/plovet/v1", "/run"}}}},
                   {"services",
                    {{"polm", {{"applications", Json::array()}, {"policies", Json::array()}}},
                     {"componentUnits", {{"/api/backup/v1", Json::object()}, {"/api/firewall/v1", Json::object()}}}}}};
  // Path() is usable here although dir_ is declared after settings_, since members are all
  // constructed before the constructor body runs. With port 0 no fixed address is known in
  // advance; tests get it from AwaitPublishedLocation.
  settings_ = {
      {"unitName", "plovet"},
      {"address", "127.0.0.1"},
      {"port", "0"},
      {"baseUrl", "/api/plovet/v1"},
      {"databaseFile", Path("plovet.db")},
      {"log", "\n  type: file\n  level: debug\n  format: json"},
      {"pullInterval", "1s"},
      {"pushInterval", "1s"},
      {"reportInterval", "1s"},
      {"delayToRevoke", "1s"},
      {"unitRequestTimeout", "5s"},
      {"polmClient", "\n  maxRetryCount: 1\n  backoffInterval: 50ms"},
      {"unitClient", "\n  maxRetryCount: 1\n  backoffInterval: 50ms"},
      {"deployBackoff", "\n  initialInterval: 100ms\n  ceiling: 200ms"},
      {"policyMapping",
       "\n  policy.backup:\n    - uri: /api/backup/v1\n  policy.firewall:\n    - uri: /api/firewall/v1"},
      {"reportPolicies", "\n  - policy.backup\n  - policy.firewall"},
      {"orvaneSocket", Path("orvane.sock")},
      // The stand-in and the test send as the user running the tests, who is root in CI.
      {"localApiUsers", "[\"" + std::to_string(::getuid()) + "\"]"},
  };
}

void ServiceTest::TearDown() {
  if (plovet_) StopPlovet();
  if (sim_) {
    sim_->Signal(SIGINT);
    auto status = sim_->WaitExit(10s);
    EXPECT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ReadFile(Path("sim.out"));
  }
}

void ServiceTest::StartSim(const std::vector<std::string>& extra) {
  std::ofstream(Path("scenario.json")) << scenario_.dump();
  std::vector<std::string> args{ORVANE_SIM_EXECUTABLE, "--socket", Path("orvane.sock"), "--scenario",
                                Path("scenario.json"), "--log", Path("sim.log")};
  args.insert(args.end(), extra.begin(), extra.end());
  sim_.emplace(args, std::map<std::string, std::string>{}, Path("sim.out"));
  ASSERT_TRUE(sim_->started());
  // The socket file appearing is the sign of readiness. A failed ASSERT here returns from this
  // helper only; the calling test goes on.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("orvane.sock")); }, 10s))
      << ReadFile(Path("sim.out"));
}

void ServiceTest::RestartSim() {
  sim_->Signal(SIGINT);
  auto status = sim_->WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "orvane-sim did not end after SIGINT";
  sim_.reset();
  // A leftover socket file would satisfy the wait in StartSim before the new process listens.
  std::filesystem::remove(Path("orvane.sock"));
  StartSim();
}

void ServiceTest::StartPlovet() {
  std::ofstream config(Path("plovet.yaml"));
  // Port "0" becomes "port: 0", while a value starting with a line feed gives "log:" followed by
  // its indented lines.
  for (const auto& [key, value] : settings_) config << key << ":" << (value.starts_with('\n') ? "" : " ") << value << "\n";
  // Flushes the configuration before the child process opens it.
  config.close();
  std::map<std::string, std::string> env = env_;
  env.emplace("AGENT_UNIT_LOG_DIR", dir_.path());  // unless the test chose another
  std::vector<std::string> args = plovet_launcher_;
  for (std::string arg : {std::string(PLOVET_EXECUTABLE), std::string("run"), std::string("-config"), Path("plovet.yaml")}) {
    args.push_back(arg);
  }
  plovet_.emplace(args, env, Path("plovet.out"));
  // Shows only that the process was launched; AwaitFirstPull is the wait for it to be working.
  ASSERT_TRUE(plovet_->started());
}

void ServiceTest::AwaitFirstPull() {
  ASSERT_TRUE(Eventually([&] { return SimRequestCount("GET", "/api/policy_management/v2/applications") > 0; }, 20s))
      << Logs();
}

void ServiceTest::StopPlovet() {
  plovet_->Signal(SIGINT);
  auto status = plovet_->WaitExit(10s);
  // Cleared before the assertions, so that after a failure TearDown does not try to stop the same
  // process again.
  plovet_.reset();
  ASSERT_TRUE(status.has_value()) << "plovet did not end after SIGINT";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << ReadFile(Path("plovet.out"));
}

void ServiceTest::KillPlovet() {
  plovet_->Signal(SIGKILL);
  auto status = plovet_->WaitExit(10s);
  plovet_.reset();
  // An orderly exit fails this check: the process has to have been ended by a signal.
  ASSERT_TRUE(status.has_value() && WIFSIGNALED(*status)) << "plovet did not die of SIGKILL";
}

std::string ServiceTest::AwaitPublishedLocation() {
  std::string location;
  // The result can be ignored because location is still empty if the time runs out.
  Eventually(
      [&] {
        auto r = Exchange(Path("orvane.sock"), ipc::HttpRequest{"GET", "http://localhost/_sim/units/plovet", {}, ""});
        if (!r || r->status != 200) return false;
        location = Json::parse(r->body, nullptr, false).value("location", "");
        return !location.empty();
      },
      15s);
  return location;
}

bool ServiceTest::Logged(const std::string& msg, const std::map<std::string, Json>& fields) const {
  for (const auto& record : ReadJsonLines(Path("plovet.log"))) {
    if (record.value("msg", "") != msg) continue;
    bool all = true;
    // contains() has to come first, as indexing a const object with a missing key is undefined.
    // Values compare with their JSON type, so 5 does not match "5"; further fields in the record
    // are ignored.
    for (const auto& [key, value] : fields) all = all && record.contains(key) && record[key] == value;
    if (all) return true;
  }
  return false;
}

int ServiceTest::CountLogged(const std::string& msg) const {
  int count = 0;
  for (const auto& record : ReadJsonLines(Path("plovet.log"))) count += record.value("msg", "") == msg ? 1 : 0;
  return count;
}

std::string ServiceTest::Logs() const { return ReadFile(Path("plovet.out")) + ReadFile(Path("plovet.log")); }

Result<ipc::HttpResponse> ServiceTest::Exchange(const std::string& socket, const ipc::HttpRequest& request) const {
  ipc::LocalClient client(ipc::LocalClientOptions{.socket_path = socket, .timeout = 10s});
  return client.Do(request);
}

Json ServiceTest::ToSim(const std::string& method, const std::string& path, const std::string& body) const {
  auto r = Exchange(Path("orvane.sock"), ipc::HttpRequest{method, "http://localhost" + path, {}, body});
  // Integer division accepts the whole 2xx range: 204 / 100 is 2, 404 / 100 is 4. A failure is
  // recorded without stopping the test, and inside a polling loop a later success does not undo
  // it.
  EXPECT_TRUE(r && r->status / 100 == 2) << method << " " << path << ": " << (r ? r->body : r.error().message());
  // A null value stands for no answer or no body; looping over it visits nothing and contains() is
  // false.
  if (!r || r->body.empty()) return Json();
  return Json::parse(r->body, nullptr, false);
}

void ServiceTest::PolmLists(const Json& applications, const Json& policies) const {
  // Names only the policy service: the revocation test relies on unit failures posted earlier
  // staying in force. scenario_ is not changed, so RestartSim returns to the lists it holds.
  ToSim("POST", "/_sim/scenario",
        Json{{"services", {{"polm", {{"applications", applications}, {"policies", policies}}}}}}.dump());
}

Json ServiceTest::SimRequests() const { return ToSim("GET", "/_sim/requests"); }

int ServiceTest::SimRequestCount(const std::string& method, const std::string& path) const {
  int count = 0;
  for (const auto& r : SimRequests()) {
    if (r.value("method", "") == method && r.value("path", "") == path) ++count;
  }
  return count;
}

// Registers a client, then trades its credentials for a token. Unlike ToSim, a refused request
// records no test failure and yields "".
std::string ServiceTest::SimBearer() const {
  const std::string socket = Path("orvane.sock");
  HeaderMap agent;
  SetHeader(agent, "User-Agent", "e2e-test");
  auto client = Exchange(socket, ipc::HttpRequest{"POST", "http://localhost/idp/clients", agent, ""});
  if (!client || client->status != 200) return "";
  Json creds = Json::parse(client->body, nullptr, false);
  HeaderMap form;
  SetHeader(form, "Content-Type", "application/x-www-form-urlencoded");
  auto token = Exchange(socket, ipc::HttpRequest{"POST", "http://localhost/idp/token", form,
                                                 "client_id=" + creds.value("client_id", "") + "&client_secret=" +
                                                     creds.value("client_secret", "") +
                                                     "&grant_type=client_credentials"});
  if (!token || token->status != 200) return "";
  return "Bearer " + Json::parse(token->body, nullptr, false).value("access_token", "");
}

std::vector<std::string> ServiceTest::DeploymentStates(const std::string& uri) const {
  std::vector<std::string> states;
  Json units = ToSim("GET", "/_sim/services/componentUnits");
  if (!units.contains(uri)) return states;
  for (const auto& r : units[uri]["received"]) {
    // Other actions the unit received are left out, so indexes count deployment requests only.
    if (r.value("action", "") == "deployment") states.push_back(r["body"].value("state", ""));
  }
  return states;
}

std::vector<Json> ServiceTest::PolmStatuses(const std::string& context, const std::string& policy) const {
  std::vector<Json> found;
  const Json polm = ToSim("GET", "/_sim/services/polm");
  for (const auto& s : polm["agentStatuses"]) {
    if (s.value("context_id", "") == context && s.value("policy_id", "") == policy) found.push_back(s);
  }
  return found;
}

std::optional<StoredApplication> ServiceTest::Stored(const std::string& id) const {
  const char* sql = "select json, status, deployment_error, ever_deployed from applications where id = ?";
  // The column numbers in the reader follow the order of the select list, so change both together.
  return QueryOne(Path("plovet.db"), sql, id, [](sqlite3_stmt* st) {
    StoredApplication row;
    row.document = Json::parse(ColumnText(st, 0), nullptr, false);
    row.status = sqlite3_column_int(st, 1);
    row.deploymentError = ColumnText(st, 2);
    row.everDeployed = sqlite3_column_int(st, 3) != 0;
    return row;
  });
}

int ServiceTest::StatusOf(const std::string& id) const {
  auto row = Stored(id);
  // -1 also covers an unreadable database. It equals none of the named status constants, so
  // polling for one simply continues.
  return row ? row->status : -1;
}

bool ServiceTest::PolicyStored(const std::string& id) const {
  // The reader ignores the columns; that a row exists is the whole answer.
  return QueryOne(Path("plovet.db"), "select id from policies where id = ?", id, [](sqlite3_stmt*) { return true; })
      .has_value();
}

int ServiceTest::CountRows(const std::string& table) const {
  // An SQL parameter cannot stand for a table name, hence the concatenation. The path follows the
  // databaseFile setting, whereas Stored and PolicyStored read plovet.db in the temporary
  // directory. An empty table gives 0, not -1, because count(*) still returns a row.
  return QueryOne(settings_.at("databaseFile"), "select count(*) from " + table, std::nullopt,
                  [](sqlite3_stmt* st) { return sqlite3_column_int(st, 0); })
      .value_or(-1);
}

}  // namespace plovet::e2e
