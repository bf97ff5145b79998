#include "bench/floor_client.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "bench/scenario_writer.h"
#include "bench/socket_http.h"

namespace plovet::bench {

namespace {

using Json = nlohmann::json;

// Adds user and system time, each turned from seconds plus microseconds into a double: 1 s and
// 250000 us give 1.25. The value counts from process start, so it only means something as the
// difference of two readings.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What later steps need from one listed application. RunFloor fills it by position, so the order
// of the fields must match its initialiser.
struct App {
  std::string id, context, policy, type, document;
  int64_t sequence = 0;
};

// The status number of a completed application, as the service stores it.
constexpr int kCompleted = 8;

// Checks in order that a reply arrived, that its status is `want` and that its body parses. The
// error quotes at most 200 bytes of the body, and the `false` makes bad JSON a discarded value
// instead of an exception.
Result<Json> ParseReply(const Result<SocketHttp::Reply>& reply, long want, const std::string& what) {
  if (!reply) return Fail(reply.error());
  if (reply->status != want) {
    return Fail(Error(what + ": status " + std::to_string(reply->status) + ": " + reply->body.substr(0, 200)));
  }
  Json doc = Json::parse(reply->body, nullptr, false);
  if (doc.is_discarded()) return Fail(Error(what + ": the reply is not JSON"));
  return doc;
}

// The same check for requests whose body doesn't matter; an empty Error means success.
Error Expect(const Result<SocketHttp::Reply>& reply, long want, const std::string& what) {
  if (!reply) return reply.error();
  if (reply->status != want) {
    return Error(what + ": status " + std::to_string(reply->status) + ": " + reply->body.substr(0, 200));
  }
  return {};
}

// Takes two requests: the first yields a client id and secret, the second trades them for a token.
// The result is the complete header line, ready to be put into a header list.
Result<std::string> SignOn(SocketHttp& http) {
  auto creds = ParseReply(http.Do("POST", "/idp/clients", "", {"User-Agent: plovet-floor"}), 200, "sign-on");
  if (!creds) return Fail(creds.error());
  auto token = ParseReply(http.Do("POST", "/idp/token",
                                  "client_id=" + creds->value("client_id", "") + "&client_secret=" +
                                      creds->value("client_secret", "") + "&grant_type=client_credentials",
                                  {"Content-Type: application/x-www-form-urlencoded"}),
                          200, "token");
  if (!token) return Fail(token.error());
  return "Authorization: Bearer " + token->value("access_token", "");
}

// A missing key, a null and a non-string value all give an empty string, so callers need no type
// checks.
std::string Text(const Json& doc, const char* key) {
  return doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : "";
}

// Runs all statements in `sql`. SQLite allocates the message, so it is copied into the Error
// before it is freed.
Error Sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error err(std::string("sqlite: ") + (message != nullptr ? message : "error"));
  sqlite3_free(message);
  return err;
}

// Every row in one transaction, in the service's table shapes.
Error StoreRows(const std::string& file, const std::vector<App>& apps, const std::map<std::string, Json>& policies) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return Error("sqlite: cannot open " + file);
  }
  // BEGIN comes last, so the tables and indexes are committed on their own and only the rows share
  // the transaction that COMMIT ends.
  Error err = Sql(db,
                  "CREATE TABLE applications (id VARCHAR(64) primary key, policy_id VARCHAR(36), context_id "
                  "VARCHAR(36), json TEXT, status SMALLINT, deployment_error TEXT, ever_deployed BOOLEAN NOT NULL "
                  "DEFAULT 0);"
                  "CREATE INDEX policy_id_idx01 ON applications(policy_id);"
                  "CREATE INDEX status_idx01 ON applications(status);"
                  "CREATE TABLE policies (id VARCHAR(64) primary key, type VARCHAR(128), json TEXT);"
                  "BEGIN");
  sqlite3_stmt* app_row = nullptr;
  sqlite3_stmt* policy_row = nullptr;
  if (!err && (sqlite3_prepare_v2(db, "INSERT INTO applications VALUES (?, ?, ?, ?, ?, NULL, 1)", -1, &app_row,
                                  nullptr) != SQLITE_OK ||
               sqlite3_prepare_v2(db, "INSERT INTO policies VALUES (?, ?, ?)", -1, &policy_row, nullptr) != SQLITE_OK)) {
    err = Error(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  // SQLITE_STATIC makes SQLite read the strings in place without a copy. That holds here because
  // `apps` isn't touched while the statement runs.
  for (size_t i = 0; !err && i < apps.size(); ++i) {
    const App& a = apps[i];
    sqlite3_bind_text(app_row, 1, a.id.data(), static_cast<int>(a.id.size()), SQLITE_STATIC);
    sqlite3_bind_text(app_row, 2, a.policy.data(), static_cast<int>(a.policy.size()), SQLITE_STATIC);
    sqlite3_bind_text(app_row, 3, a.context.data(), static_cast<int>(a.context.size()), SQLITE_STATIC);
    sqlite3_bind_text(app_row, 4, a.document.data(), static_cast<int>(a.document.size()), SQLITE_STATIC);
    sqlite3_bind_int(app_row, 5, kCompleted);
    if (sqlite3_step(app_row) != SQLITE_DONE) err = Error(std::string("sqlite: ") + sqlite3_errmsg(db));
    // A stepped statement must be reset before it takes new bindings for the next row.
    sqlite3_reset(app_row);
  }
  for (auto it = policies.begin(); !err && it != policies.end(); ++it) {
    // Named locals, not temporaries, because the bindings point into them until the step is done.
    const std::string type = Text(it->second, "type");
    const std::string document = it->second.dump();
    sqlite3_bind_text(policy_row, 1, it->first.data(), static_cast<int>(it->first.size()), SQLITE_STATIC);
    sqlite3_bind_text(policy_row, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    sqlite3_bind_text(policy_row, 3, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    if (sqlite3_step(policy_row) != SQLITE_DONE) err = Error(std::string("sqlite: ") + sqlite3_errmsg(db));
    sqlite3_reset(policy_row);
  }
  // Both statements go before the close, which would otherwise refuse with SQLITE_BUSY; finalising
  // a null one does nothing. After an error COMMIT is skipped, and closing rolls the open
  // transaction back.
  sqlite3_finalize(app_row);
  sqlite3_finalize(policy_row);
  if (!err) err = Sql(db, "COMMIT");
  sqlite3_close(db);
  return err;
}

}  // namespace

Result<FloorResult> RunFloor(const FloorOptions& options) {
  SocketHttp http(options.socket_path);
  auto bearer = SignOn(http);
  if (!bearer) return Fail(bearer.error());
  const std::vector<std::string> headers = {*bearer, "User-Agent: plovet-floor"};
  const std::vector<std::string> json_headers = {*bearer, "User-Agent: plovet-floor",
                                                 "Content-Type: application/json"};
  // The baselines are taken after signing on. With 1000 applications over 500 policies and batches
  // of 100, the count comes to 1 listing + 5 policy requests + 1000 deployments + 1000 reports =
  // 2006.
  const size_t requests_before = http.requests();
  const auto started = std::chrono::steady_clock::now();
  const double cpu_started = CpuSeconds();

  std::string patterns;
  // %2C is the URL-encoded comma between list entries.
  for (const auto& type : options.policy_types) patterns += (patterns.empty() ? "" : "%2C") + type;
  auto listing = ParseReply(http.Do("GET",
                                    "/api/policy_management/v2/applications?agentId=" + options.agent_id +
                                        "&includeTemporary=true&policyTypes=" + patterns,
                                    "", headers),
                            200, "listing");
  if (!listing) return Fail(listing.error());
  std::vector<App> apps;
  std::vector<std::string> policy_ids;
  for (const auto& item : (*listing)["items"]) {
    App a{Text(item, "id"), Text(item["context"], "id"), Text(item["policy"], "id"), Text(item["policy"], "type"),
          item.dump(), item.value("sequenceId", int64_t{0})};
    policy_ids.push_back(a.policy);
    apps.push_back(std::move(a));
  }
  // Applications can share a policy, and unique only drops neighbours, hence the sort: p1, p2, p1
  // becomes p1, p2.
  std::sort(policy_ids.begin(), policy_ids.end());
  policy_ids.erase(std::unique(policy_ids.begin(), policy_ids.end()), policy_ids.end());

  std::map<std::string, Json> policies;
  std::map<std::string, std::string> policy_text;
  // 250 ids with a batch of 100 make requests for 0-99, 100-199 and 200-249. `batch` must be at
  // least 1, since it is what moves `start` on.
  for (size_t start = 0; start < policy_ids.size(); start += options.batch) {
    std::string ids;
    for (size_t i = start; i < std::min(policy_ids.size(), start + options.batch); ++i) {
      ids += (ids.empty() ? "" : "%2C") + policy_ids[i];
    }
    auto reply = ParseReply(http.Do("GET", "/api/policy_management/v2/policies?includeSettings=1&"
                                           "includeTemporaries=true&policyIds=" + ids, "", headers),
                            200, "policies");
    if (!reply) return Fail(reply.error());
    for (auto& item : (*reply)["items"]) {
      for (auto& doc : item["policy"]) {
        const std::string id = Text(doc, "id");
        // The first document for an id wins. Its text is taken before the move, which leaves `doc`
        // without its content.
        if (policies.count(id) == 0) {
          policy_text[id] = doc.dump();
          policies[id] = std::move(doc);
        }
      }
    }
  }

  for (const App& a : apps) {
    auto policy = policy_text.find(a.policy);
    if (policy == policy_text.end()) return Fail(Error("policy " + a.policy + " was not served"));
    // The policy text is already serialised JSON, so it is spliced in as an object, without
    // quotes. Keeping it in policy_text saves a dump per application when several share the
    // policy.
    const std::string body = R"({"state":"adding","subject":)" + policy->second + R"(,"agentId":")" +
                             options.agent_id + R"(","contextIds":[")" + a.context + "\"]}";
    if (Error err = Expect(http.Do("PUT", UnitUri(a.type) + "/deployment", body, json_headers), 204, "deployment")) {
      return Fail(err);
    }
  }
  for (const App& a : apps) {
    const std::string body = R"({"items":[{"context_id":")" + a.context + R"(","policy_id":")" + a.policy +
                             R"(","deployment":{"state":"deployed"},"sequence_id":)" + std::to_string(a.sequence) +
                             "}]}";
    if (Error err = Expect(http.Do("PATCH", "/api/policy_management/v4/applications/agent_statuses", body,
                                   json_headers),
                           204, "status report")) {
      return Fail(err);
    }
  }
  // Storing comes before the clocks are read below, so the commit counts towards both times.
  if (Error err = StoreRows(options.database_file, apps, policies)) return Fail(err);

  FloorResult result;
  result.applications = apps.size();
  result.policies = policies.size();
  result.requests = http.requests() - requests_before;
  result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.cpu_seconds = CpuSeconds() - cpu_started;
  return result;
}

}  // namespace plovet::bench
