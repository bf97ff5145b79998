#include "sim/orvane_sim.h"

#include <gtest/gtest.h>

#include <atomic>

#include "net/server.h"
#include "orvane/local_client.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order of declaration: the client goes first, then the
// simulator, then the fakes and the directory that holds the socket. Keep dir_ above sim_ and sim_
// above client_ so that nothing outlives what it uses.
class OrvaneSimTest : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros need that. A null scenario gives the simulator an
  // empty one, as RejectsMalformedScenarios confirms by reading back an empty object.
  void StartSim(Json scenario = nullptr) {
    SimOptions options;
    options.socket_path = dir_.File("orvane.sock");
    options.scenario = std::move(scenario);
    options.sleeper = sleeper_;
    options.clock = clock_;
    auto started = OrvaneSim::Start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    sim_ = std::move(*started);
    ipc::LocalClientOptions client_options;
    // The client takes the path from the running simulator, so it can only be built after a
    // successful start.
    client_options.socket_path = sim_->socket_path();
    client_ = std::make_unique<ipc::LocalClient>(client_options);
  }

  // Makes one round trip and treats a transport failure as a test failure, while any HTTP status
  // passes through for the caller to judge. A test that wants the transport itself to fail must
  // call client_->Do directly.
  ipc::HttpResponse Send(const std::string& method, const std::string& path, const std::string& body = "",
                         HeaderMap headers = {}) {
    auto reply = client_->Do(ipc::HttpRequest{method, "http://localhost" + path, std::move(headers), body});
    // gtest evaluates the streamed operands only when the expectation fails, so reply.error() is
    // read only when there is an error to read.
    EXPECT_TRUE(reply.has_value()) << method << " " << path << ": " << reply.error().message();
    return reply.value_or(ipc::HttpResponse{});
  }

  // Signs on as `unit` and returns the bearer text.
  std::string SignOn(const std::string& unit = "plovet") {
    // The unit name travels in User-Agent; the simulator refuses to issue credentials without it.
    // Every sign-on adds two entries to the request log, which tests that count entries have to
    // include.
    HeaderMap headers;
    SetHeader(headers, "User-Agent", unit);
    auto clients = Send("POST", "/idp/clients", "", headers);
    EXPECT_EQ(clients.status, 200) << clients.body;
    Json creds = Json::parse(clients.body);
    HeaderMap form;
    SetHeader(form, "Content-Type", "application/x-www-form-urlencoded");
    // The id and secret go into the form body without percent-encoding, so this works only while
    // the issued values hold no characters that are special in a form, such as & or +.
    auto token = Send("POST", "/idp/token",
                      "client_id=" + creds["client_id"].get<std::string>() +
                          "&client_secret=" + creds["client_secret"].get<std::string>() + "&grant_type=client_credentials",
                      form);
    EXPECT_EQ(token.status, 200) << token.body;
    Json parsed = Json::parse(token.body);
    EXPECT_EQ(parsed["token_type"], "bearer");
    EXPECT_TRUE(parsed["expires_in"].is_number_integer());
    // The prefix is added here with a capital B, although token_type is reported in lower case, so
    // the result can be used unchanged as an Authorization value.
    return "Bearer " + parsed["access_token"].get<std::string>();
  }

  // Passes the bearer text on as it is, which lets tests send a wrong or expired one the same way
  // as a good one.
  ipc::HttpResponse Authed(const std::string& method, const std::string& path, const std::string& bearer,
                           const std::string& body = "") {
    HeaderMap headers;
    SetHeader(headers, "Authorization", bearer);
    return Send(method, path, body, headers);
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakeSleeper> sleeper_ = std::make_shared<testing::FakeSleeper>();
  // The clock starts at a fixed instant and the tests move it by hand, so a request's arrival time
  // is known to the millisecond.
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(SystemTime{std::chrono::milliseconds(1'700'000'000'000)});
  std::unique_ptr<OrvaneSim> sim_;
  std::unique_ptr<ipc::LocalClient> client_;
};

// Covers three ways to be refused with 401 (a wrong secret, a made-up token, no token at all)
// before it expires a token that had worked.
TEST_F(OrvaneSimTest, IdentityIssuesCredentialsAndTokensAndCanExpireThem) {
  StartSim();
  EXPECT_EQ(Send("POST", "/idp/clients").status, 400) << "a unit names itself in User-Agent";

  std::string bearer = SignOn();
  EXPECT_EQ(Authed("GET", "/api/agent/v1/status", bearer).status, 200);

  HeaderMap form;
  SetHeader(form, "Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(Send("POST", "/idp/token", "client_id=plovet-1&client_secret=wrong&grant_type=client_credentials", form).status, 401);
  EXPECT_EQ(Authed("GET", "/api/agent/v1/status", "Bearer made-up").status, 401);
  EXPECT_EQ(Send("GET", "/api/agent/v1/status").status, 401);

  // Expiry reaches the agent API and the proxied services alike, and signing on again is enough to
  // recover.
  sim_->ExpireTokens();
  EXPECT_EQ(Authed("GET", "/api/agent/v1/status", bearer).status, 401);
  EXPECT_EQ(Authed("GET", "/api/wkr/resources", bearer).status, 401);
  std::string renewed = SignOn();
  EXPECT_EQ(Authed("GET", "/api/agent/v1/status", renewed).status, 200);
}

// The registration mode is changed on the running simulator, and the same bearer keeps working.
// None gives an empty server with cloud false, Server gives a server with cloud false, and Cloud
// gives a server with cloud true.
TEST_F(OrvaneSimTest, AgentApiFollowsTheScenario) {
  StartSim(Json{{"agent", {{"identity", {{"id", "abc-123"}}}}}, {"registration", "none"}});
  std::string bearer = SignOn();

  Json id = Json::parse(Authed("GET", "/api/agent/v1/id", bearer).body);
  EXPECT_EQ(id["id"], "abc-123");
  Json status = Json::parse(Authed("GET", "/api/agent/v1/status", bearer).body);
  EXPECT_EQ(status["state"], "running");

  Json none = Json::parse(Authed("GET", "/api/agent/v1/registration", bearer).body);
  EXPECT_EQ(none["server"], "");
  EXPECT_EQ(none["cloud"], false);

  sim_->SetRegistration(RegistrationMode::Server);
  Json server = Json::parse(Authed("GET", "/api/agent/v1/registration", bearer).body);
  EXPECT_NE(server["server"], "");
  EXPECT_EQ(server["cloud"], false);

  sim_->SetRegistration(RegistrationMode::Cloud);
  Json cloud = Json::parse(Authed("GET", "/api/agent/v1/registration", bearer).body);
  EXPECT_NE(cloud["server"], "");
  EXPECT_EQ(cloud["cloud"], true);

  Json env = Json::parse(Authed("GET", "/api/agent/v1/env?all=true", bearer).body);
  EXPECT_TRUE(env["agent"].is_object());
  auto metrics = Authed("GET", "/metrics", bearer);
  EXPECT_EQ(metrics.status, 200);
  EXPECT_FALSE(metrics.body.empty());
}

TEST_F(OrvaneSimTest, UnitsPublishTheirLocation) {
  StartSim(Json{{"units", {{"polm-unit", {{"state", "running"}}}}}});
  std::string bearer = SignOn();
  EXPECT_FALSE(sim_->UnitLocation("plovet").has_value());

  // The scenario does not list plovet, so this PUT also adds the unit. That makes two in the
  // listing below: polm-unit from the scenario and plovet from its own request.
  auto put = Authed("PUT", "/api/agent/v1/units/plovet", bearer, R"({"name":"","location":"http://127.0.0.1:8080"})");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(sim_->UnitLocation("plovet"), "http://127.0.0.1:8080");

  Json unit = Json::parse(Authed("GET", "/api/agent/v1/units/plovet?external=false", bearer).body);
  EXPECT_EQ(unit["location"], "http://127.0.0.1:8080");
  Json units = Json::parse(Authed("GET", "/api/agent/v1/units", bearer).body);
  EXPECT_EQ(units.size(), 2u);
  EXPECT_EQ(Authed("GET", "/api/agent/v1/units/ghost", bearer).status, 404);
  // Start and stop requests need a unit that is already known, unlike the PUT above, which creates
  // one.
  EXPECT_EQ(Authed("PUT", "/api/agent/v1/units/ghost/started?async=false", bearer).status, 404);
  EXPECT_EQ(Authed("PUT", "/api/agent/v1/units/polm-unit/stopped?async=true&force=true", bearer).status, 200);
  EXPECT_EQ(Authed("PUT", "/api/agent/v1/units/plovet", bearer, "not json").status, 400);

  // A new scenario keeps what units published.
  ASSERT_FALSE(sim_->LoadScenario(Json::object()));
  EXPECT_EQ(sim_->UnitLocation("plovet"), "http://127.0.0.1:8080");
}

TEST_F(OrvaneSimTest, ServicesAreReachedByPrefixAndUnknownPathsGetTheRoutingError) {
  StartSim(Json{{"services", {{"wkr", {{"resources", {{{"id", "r1"}, {"title", "t"}}, {{"id", "r2"}, {"title", "u"}}}}}}}}});
  std::string bearer = SignOn();
  auto wkr = Authed("GET", "/api/wkr/resources", bearer);
  EXPECT_EQ(wkr.status, 200);
  EXPECT_EQ(Json::parse(wkr.body), Json::parse(R"({"data":[{"id":"r1","title":"t"},{"id":"r2","title":"u"}]})"));

  // Merging a list replaces the earlier one instead of appending to it: two resources become none.
  ASSERT_FALSE(sim_->MergeScenario(Json{{"services", {{"wkr", {{"resources", Json::array()}}}}}}));
  EXPECT_EQ(Json::parse(Authed("GET", "/api/wkr/resources", bearer).body), Json::parse(R"({"data":[]})"));

  // The second path begins with the same letters as /api/wkr but is a different segment, so it
  // must not reach that service.
  for (const char* path : {"/api/nothing/here", "/api/wkrx/resources", "/"}) {
    auto unknown = Authed("GET", path, bearer);
    EXPECT_EQ(unknown.status, 404) << path;
    Json body = Json::parse(unknown.body);
    EXPECT_EQ(body["domain"], "AGENT_CORE");
    EXPECT_EQ(body["code"], "UNKNOWN_PROXY_ROUTE");
  }
}

TEST_F(OrvaneSimTest, RecordsEveryRequestInOrder) {
  StartSim();
  std::string bearer = SignOn();
  // Both sign-on requests are stamped before this step and the PUT after it, so the gap between
  // entries 1 and 2 is exactly 1500 ms.
  clock_->Advance(1500ms);
  // The reply is ignored on purpose: only the log entry matters here, and its target must keep the
  // query string.
  Authed("PUT", "/api/plovet/v1/sched?ID=7", bearer, R"({"id":"7"})");
  auto requests = sim_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/idp/clients");
  EXPECT_EQ(GetHeader(requests[0].headers, "User-Agent"), "plovet");
  EXPECT_FALSE(HasHeader(requests[0].headers, "Authorization"));
  EXPECT_EQ(requests[1].path, "/idp/token");
  EXPECT_NE(requests[1].body.find("grant_type=client_credentials"), std::string::npos);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, "/api/plovet/v1/sched?ID=7");
  EXPECT_EQ(requests[2].body, R"({"id":"7"})");
  EXPECT_EQ(requests[2].receivedAt - requests[1].receivedAt, 1500ms) << "stamped on arrival by the clock";
  EXPECT_EQ(GetHeader(requests[2].headers, "Authorization"), bearer);
  sim_->ClearRequests();
  EXPECT_TRUE(sim_->Requests().empty());
}

TEST_F(OrvaneSimTest, ForwardsTheLocalApiToThePublishedLocation) {
  // Requests under these prefixes are passed to whatever location the named unit has published.
  // Until there is one, the answer is 502.
  StartSim(Json{{"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/x", "/run"}}}}});
  std::string bearer = SignOn();

  // Nothing published yet.
  auto unpublished = Authed("PUT", "/api/x/sched", bearer, "{}");
  EXPECT_EQ(unpublished.status, 502);

  // The counter is atomic because the handler runs on the server's side while this thread waits
  // for replies. It is declared before the server because the handler holds a reference to it.
  std::atomic<int> calls{0};
  net::Server local([&calls](const net::Request& r) {
    calls++;
    if (r.path == "/run") return net::Response::Json(204, "");
    Json seen{{"seen", r.method + " " + r.target + " " + r.body}, {"auth", GetHeader(r.headers, "Authorization")}};
    return net::Response::Json(200, seen.dump());
  });
  // Port 0 lets the system pick a free port, so port() is meaningful only after listening has
  // succeeded.
  ASSERT_FALSE(local.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(local.Start());
  std::string location = "http://127.0.0.1:" + std::to_string(local.port());
  ASSERT_EQ(Authed("PUT", "/api/agent/v1/units/plovet", bearer, Json{{"location", location}}.dump()).status, 200);

  auto sched = Authed("PUT", "/api/x/sched?ID=3", bearer, R"({"id":"3"})");
  EXPECT_EQ(sched.status, 200);
  EXPECT_EQ(Json::parse(sched.body)["seen"], R"(PUT /api/x/sched?ID=3 {"id":"3"})");
  EXPECT_EQ(Json::parse(sched.body)["auth"], "") << "the caller's token stays with the agent core";
  EXPECT_EQ(GetHeader(sched.headers, "Content-Type"), "application/json");
  EXPECT_EQ(Authed("PUT", "/run", bearer, "{}").status, 204);
  // The token is checked before anything is forwarded, so this request must not show up in the
  // call count.
  EXPECT_EQ(Authed("PUT", "/api/x/sched", "Bearer wrong", "{}").status, 401);
  EXPECT_EQ(Authed("PUT", "/running", bearer, "{}").status, 404) << "a prefix matches whole path segments";
  // Two calls are the sched request with the good token and /run. The 401 and the 404 were
  // answered by the simulator, and the 502 came before this server existed.
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(OrvaneSimTest, FaultsApplyPerPathAndMethodForTheirCount) {
  StartSim(Json{{"faults",
                 {{{"path", "/api/wkr/resources"}, {"method", "GET"}, {"status", 500}, {"body", {{"err", "x"}}}, {"times", 2}},
                  {{"path", "/api/agent/v1/units/*"}, {"status", 409}, {"times", 1}},
                  {{"path", "/api/agent/v1/id"}, {"networkUnavailable", true}, {"headers", {{"Retry-After", "9"}}}},
                  {{"path", "/api/agent/v1/status"}, {"delayMs", 7}, {"times", 1}}}}});
  std::string bearer = SignOn();

  for (int i = 0; i < 2; ++i) {
    auto faulted = Authed("GET", "/api/wkr/resources", bearer);
    EXPECT_EQ(faulted.status, 500);
    EXPECT_EQ(faulted.body, R"({"err":"x"})");
  }
  EXPECT_EQ(Authed("GET", "/api/wkr/resources", bearer).status, 200) << "the fault is spent";

  EXPECT_EQ(Authed("PUT", "/api/agent/v1/units/plovet", bearer, R"({"location":"http://a:1"})").status, 409);
  EXPECT_EQ(Authed("PUT", "/api/agent/v1/units/plovet", bearer, R"({"location":"http://a:1"})").status, 200);

  for (int i = 0; i < 3; ++i) {
    auto unavailable = Authed("GET", "/api/agent/v1/id", bearer);
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_NE(unavailable.body.find("NETWORK_UNAVAILABLE"), std::string::npos);
    EXPECT_EQ(GetHeader(unavailable.headers, "Retry-After"), "9");
  }

  EXPECT_EQ(Authed("GET", "/api/agent/v1/status", bearer).status, 200);
  EXPECT_EQ(sleeper_->Pauses(), std::vector<Duration>{7ms});

  Fault drop;
  drop.path = "/api/agent/v1/env";
  drop.drop = true;
  sim_->AddFault(drop);
  auto dropped = client_->Do(ipc::HttpRequest{"GET", "http://localhost/api/agent/v1/env", {}, ""});
  EXPECT_FALSE(dropped.has_value()) << "a dropped connection is a transport failure";
  sim_->ClearFaults();
  EXPECT_EQ(Authed("GET", "/api/agent/v1/env", bearer).status, 200);
}

// Guards the difference between a scenario change that leaves faults out and one that brings its
// own list. The first must keep the remaining counts and the faults added at run time.
TEST_F(OrvaneSimTest, ScenarioChangesKeepFaultsUnlessTheyReplaceThem) {
  StartSim(Json{{"faults", {{{"path", "/api/wkr/resources"}, {"status", 500}, {"times", 1}}}}});
  std::string bearer = SignOn();
  EXPECT_EQ(Authed("GET", "/api/wkr/resources", bearer).status, 500);
  Fault added;
  added.path = "/api/agent/v1/env";
  added.status = 502;
  sim_->AddFault(added);

  // A change elsewhere neither re-arms the spent fault nor drops the added one.
  sim_->SetRegistration(RegistrationMode::Server);
  ASSERT_FALSE(sim_->MergeScenario(Json{{"services", {{"wkr", {{"resources", Json::array()}}}}}}));
  EXPECT_EQ(Authed("GET", "/api/wkr/resources", bearer).status, 200);
  EXPECT_EQ(Authed("GET", "/api/agent/v1/env", bearer).status, 502);

  // New faults replace all of them.
  ASSERT_FALSE(sim_->MergeScenario(Json{{"faults", {{{"path", "/api/wkr/resources"}, {"status", 409}}}}}));
  // The new list holds only this fault, so the 502 added for the env path is gone as well.
  EXPECT_EQ(Authed("GET", "/api/wkr/resources", bearer).status, 409);
  EXPECT_EQ(Authed("GET", "/api/agent/v1/env", bearer).status, 200);
}

// Checks that a service section left alone by a merge keeps its run-time data, using one
// credential from the scenario and one posted later.
TEST_F(OrvaneSimTest, CredentialsStoredAtRunTimeSurviveChangesElsewhere) {
  StartSim(Json{{"services", {{"credentials_store", {{"local", {{{"id", "seed"}, {"secret", "czNj"}}}}}}}}});
  const std::string bearer = SignOn();
  const std::string base = "/api/credentials_store/v3/credentials";
  ASSERT_EQ(Authed("POST", base, bearer, R"({"id":"C1@P1","identity":"admin","secret":"czNjcjN0"})").status, 201);
  // A credential counts as stored when fetching it by id answers 200.
  auto stored = [&](const std::string& id) { return Authed("GET", base + "/" + id, bearer).status == 200; };

  // Changes to POLM, to faults or to the registration leave the store as it is.
  ASSERT_FALSE(sim_->MergeScenario(Json{{"services", {{"polm", {{"applications", Json::array()}}}}}}));
  ASSERT_FALSE(sim_->MergeScenario(Json{{"faults", {{{"path", "/api/wkr/resources"}, {"status", 500}}}}}));
  sim_->SetRegistration(RegistrationMode::Server);
  EXPECT_TRUE(stored("C1@P1"));
  EXPECT_TRUE(stored("seed"));

  // A new section of its own replaces it.
  ASSERT_FALSE(sim_->MergeScenario(Json{{"services", {{"credentials_store", {{"local", Json::array()}}}}}}));
  EXPECT_FALSE(stored("C1@P1"));
  EXPECT_FALSE(stored("seed"));
}

TEST_F(OrvaneSimTest, RejectsMalformedScenarios) {
  StartSim();
  // Each document breaks one rule: the root is not an object, the registration is unknown, a fault
  // has no path, a count is negative, a unit is a number, and a resource list is a string.
  const Json bad[] = {
      Json::array(),
      Json{{"registration", "maybe"}},
      Json{{"faults", {{{"status", 500}}}}},
      Json{{"faults", {{{"path", "/x"}, {"times", -1}}}}},
      Json{{"units", {{"u", 3}}}},
      Json{{"services", {{"wkr", {{"resources", "none"}}}}}},
  };
  for (const Json& doc : bad) {
    EXPECT_TRUE(sim_->MergeScenario(doc)) << doc.dump();
  }
  EXPECT_EQ(sim_->ScenarioDocument(), Json::object()) << "a refused scenario changes nothing";
}

TEST_F(OrvaneSimTest, ControlPathsChangeTheScenarioAndShowTheLog) {
  StartSim();
  std::string bearer = SignOn();
  // Control paths are called without a token, and the merge takes effect for the very next
  // request.
  auto merged = Send("POST", "/_sim/scenario", R"({"registration":"none"})");
  EXPECT_EQ(merged.status, 200);
  EXPECT_EQ(Json::parse(Authed("GET", "/api/agent/v1/registration", bearer).body)["server"], "");
  EXPECT_EQ(Send("POST", "/_sim/scenario", R"({"registration":7})").status, 400);

  Json log = Json::parse(Send("GET", "/_sim/requests").body);
  // The three entries are the two sign-on requests and the registration query. Neither scenario
  // POST is counted, accepted or refused.
  ASSERT_EQ(log.size(), 3u) << "control paths are not recorded";
  EXPECT_EQ(log[2]["path"], "/api/agent/v1/registration");
  EXPECT_EQ(log[2]["receivedAtMs"], 1'700'000'000'000);
  // The filter value arrives percent-encoded and has to be decoded before it is compared with the
  // recorded paths.
  Json only = Json::parse(Send("GET", "/_sim/requests?path=%2Fidp%2Ftoken").body);
  ASSERT_EQ(only.size(), 1u) << "?path keeps the requests to that path";
  EXPECT_EQ(only[0]["path"], "/idp/token");

  EXPECT_EQ(Send("POST", "/_sim/tokens/expire").status, 200);
  EXPECT_EQ(Authed("GET", "/api/agent/v1/registration", bearer).status, 401);
}

}  // namespace
}  // namespace plovet::sim
