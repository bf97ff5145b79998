// The local API of the real `plovet run`, asked both on the TCP address it published and through
// the agent core stand-in that forwards to it: what every route answers before and after the
// agent's registration, and that the accepted requests reach the service's loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/child_process.h"
#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prefix of the local API's routes except /run, which is asked at the root: kBase + "/run" is
// expected to be a 404.
const std::string kBase = "/api/plovet/v1";
const std::string kZeroPolicy = R"({"policyId":"00000000-0000-0000-0000-000000000000"})";

// One request and the answer it must get. `error` is the text of the {"error"} body of a 400 (a
// matcher on it), absent for answers without a body.
struct ApiCase {
  std::string name;
  std::string method, path, body;
  int status;
  // Rows are filled by position, so a row that needs a later field has to pass std::nullopt here.
  // Without a matcher Check demands an empty body, and a row that expects an {"error"} body must
  // therefore give one.
  std::optional<::testing::Matcher<std::string>> error = std::nullopt;
  // Compared on every answer except a 404, so the empty default also demands that a 200, 204, 400
  // or 503 names no allowed method.
  std::string allow = "";  // the Allow header of a 405
  bool directOnly = false;  // the agent core forwards only the API's own prefixes
};

class LocalApiTest : public ServiceTest {
 protected:
  void SetUp() override {
    scenario_["registration"] = "none";
    // With pulls and reports an hour apart, a further pull during a test is not the timer's doing
    // and can be credited to a request. Pushes stay frequent so that reported features show up in
    // one soon.
    settings_["pullInterval"] = settings_["reportInterval"] = "1h";
    settings_["pushInterval"] = "300ms";
    StartSim();
    StartPlovet();
    location_ = AwaitPublishedLocation();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use location_ and
    // bearer_ without checking them again.
    ASSERT_FALSE(location_.empty()) << Logs();
    bearer_ = SimBearer();
    ASSERT_FALSE(bearer_.empty());
  }

  // Sends the case both ways and checks each answer.
  void Check(const ApiCase& c) {
    // The ASSERT lines below leave Check, not the test: after one fails, the remaining way of this
    // case is skipped, but the caller's loop goes on with the next case.
    for (bool direct : {true, false}) {
      if (c.directOnly && !direct) continue;
      SCOPED_TRACE(c.name + (direct ? " (direct)" : " (through the agent core)"));
      // A direct request carries the published address in its URL. A forwarded one names
      // localhost, because the socket path given to Exchange decides where it goes.
      ipc::HttpRequest request{c.method, (direct ? location_ : "http://localhost") + c.path, {}, c.body};
      if (!direct) SetHeader(request.headers, "Authorization", bearer_);
      auto answer = Exchange(direct ? "" : Path("orvane.sock"), request);
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_EQ(answer->status, c.status) << answer->body;
      // Unknown paths are answered in plain text, so these cases end here, before the JSON checks;
      // their error and allow fields are not looked at.
      if (c.status == 404) {
        EXPECT_THAT(GetHeader(answer->headers, "Content-Type"), StartsWith("text/plain"));
        EXPECT_EQ(answer->body, "404 page not found\n");
        continue;
      }
      // Holds for answers with an empty body too, such as a 204 or a 405.
      EXPECT_EQ(GetHeader(answer->headers, "Content-Type"), "application/json");
      EXPECT_EQ(GetHeader(answer->headers, "Allow"), c.allow);
      if (!c.error) {
        EXPECT_EQ(answer->body, "");
        continue;
      }
      // Parsing without exceptions turns a malformed body into a discarded value, which fails
      // is_object() and prints the body instead of throwing. The object test comes first because
      // indexing another kind of value by key is an error.
      Json body = Json::parse(answer->body, nullptr, false);
      ASSERT_TRUE(body.is_object() && body.size() == 1 && body["error"].is_string()) << answer->body;
      EXPECT_THAT(body["error"].get<std::string>(), *c.error);
    }
  }

  std::string location_;
  std::string bearer_;
};

// Answers of the router itself, the same whether or not the agent is registered.
std::vector<ApiCase> RoutingCases() {
  return {
      {"healthz", "GET", kBase + "/healthz", "", 200},
      {"healthz by POST", "POST", kBase + "/healthz", "", 405, std::nullopt, "GET"},
      {"sched by GET", "GET", kBase + "/sched", "", 405, std::nullopt, "PUT"},
      {"sync by POST", "POST", kBase + "/applications/sync", "", 405, std::nullopt, "PUT"},
      {"invalidate_features by PUT", "PUT", kBase + "/invalidate_features", "", 405, std::nullopt, "POST"},
      {"available_features by GET", "GET", kBase + "/available_features", "", 405, std::nullopt, "POST"},
      {"run by GET", "GET", "/run", "", 405, std::nullopt, "PUT"},
      {"run under the base", "PUT", kBase + "/run", kZeroPolicy, 404},
      {"unknown path under the base", "GET", kBase + "/nothing", "", 404},
      {"unknown path at the root", "GET", "/nothing", "", 404, std::nullopt, "", true},
  };
}

TEST_F(LocalApiTest, AnswersEveryRouteBeforeAndAfterTheRegistration) {
  // Unregistered: the guarded routes answer 503 without reaching their handlers.
  std::vector<ApiCase> before = RoutingCases();
  // Each route is asked with its right method, so a 503 here cannot be confused with the router's
  // 405.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", kBase + "/applications/sync"},
           {"PUT", kBase + "/sched"},
           {"POST", kBase + "/invalidate_features"},
           {"POST", kBase + "/available_features"},
           {"PUT", "/run"}}) {
    before.push_back({"unregistered " + path, method, path, kZeroPolicy, 503});
  }
  // Ten routing cases and five unregistered ones, each sent both ways except the direct-only one,
  // make 29 requests.
  for (const auto& c : before) Check(c);
  EXPECT_EQ(CountLogged("Incoming request"), 0);
  EXPECT_EQ(CountLogged("/api/sched was raised"), 0);
  EXPECT_EQ(CountLogged("Response error"), 0);

  ToSim("POST", "/_sim/scenario", R"({"registration":"cloud"})");
  ASSERT_TRUE(Eventually([&] { return Logged("orvane is registered on cloud"); }, 20s)) << Logs();
  AwaitFirstPull();
  // Taken after the first pull has been awaited; otherwise that pull could satisfy the "more than
  // pulls" check below without any request having caused it.
  const int pulls = SimRequestCount("GET", "/api/policy_management/v2/applications");

  // 1048577 bytes, one more than the limit in the message, so the boundary itself is tested.
  const std::string huge(1024 * 1024 + 1, 'x');
  const std::string tooLarge = "http: request body too large (limit 1048576 bytes)";
  std::vector<ApiCase> after = RoutingCases();
  // The expected texts tell how far a request got. "not json" starts like null, so the parser
  // fails at its second letter, 'o', where it wanted 'u'. The unknown schedule passes parsing
  // despite its extra "other" field and fails at the lookup.
  std::vector<ApiCase> guarded = {
      {"sync", "PUT", kBase + "/applications/sync", "", 204},
      {"sync ignores its body", "PUT", kBase + "/applications/sync", "not json", 204},
      {"sched not JSON", "PUT", kBase + "/sched", "not json", 400,
       ::testing::Eq<std::string>("invalid character 'o' in literal null (expecting 'u')")},
      {"sched empty", "PUT", kBase + "/sched", "", 400, ::testing::Eq<std::string>("unexpected end of JSON input")},
      {"sched without id", "PUT", kBase + "/sched", "{}", 400, ::testing::Eq<std::string>("no Schedule ID in request")},
      {"sched id not a text", "PUT", kBase + "/sched", R"({"id":7})", 400, HasSubstr("schedRequest.id")},
      {"sched body too large", "PUT", kBase + "/sched", huge, 400, ::testing::Eq<std::string>(tooLarge)},
      {"sched of an unknown schedule", "PUT", kBase + "/sched",
       R"({"id":"5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b","other":1})", 400,
       ::testing::Eq<std::string>("sched: couldn't get Schedule with passed ID "
                                  "5f0c6a6e-4d7e-4c55-9d0b-3a1f2e4d5c6b, (entity not found)")},
      {"invalidate_features", "POST", kBase + "/invalidate_features", "", 204},
      {"available_features", "POST", kBase + "/available_features",
       R"({"features":[{"name":"feat.alpha","state":"installed"}]})", 204},
      {"available_features not JSON", "POST", kBase + "/available_features", "not json", 400,
       ::testing::Not(::testing::IsEmpty())},
      {"available_features too large", "POST", kBase + "/available_features", huge, 400, ::testing::Eq<std::string>(tooLarge)},
      {"run with the all-zero policy", "PUT", "/run", kZeroPolicy, 204},
      {"run not JSON", "PUT", "/run", "not json", 400,
       ::testing::Eq<std::string>("invalid character 'o' in literal null (expecting 'u')")},
      {"run contextIds not a list", "PUT", "/run", R"({"policyId":"p","contextIds":"ctx"})", 400,
       HasSubstr("runRequest.contextIds")},
      {"run of an unknown policy", "PUT", "/run",
       R"({"policyId":"0b5e9d2a-6c1f-4e8b-9a3d-7f2c1e0d4b6a","contextIds":["ctx-x"]})", 400,
       ::testing::Eq<std::string>("couldn't update fetch or update policy "
                                  "0b5e9d2a-6c1f-4e8b-9a3d-7f2c1e0d4b6a "
                                  "(fetchOrUpdatePolicy: Policy isn't present in POLM: "
                                  "0b5e9d2a-6c1f-4e8b-9a3d-7f2c1e0d4b6a)")},
  };
  // The routing cases run again first, which shows that registration does not change them.
  after.insert(after.end(), guarded.begin(), guarded.end());
  for (const auto& c : after) Check(c);

  // The accepted requests reached the loop: a pull on request, an invalidation of the installed
  // features sent to the update controller, and the available features in the next push.
  EXPECT_TRUE(Eventually(
      [&] { return SimRequestCount("GET", "/api/policy_management/v2/applications") > pulls; }, 10s));
  EXPECT_TRUE(Eventually(
      [&] { return SimRequestCount("POST", "/api/update-controller/v1/invalidate_features") > 0; }, 10s))
      << Logs();
  // The log is read afresh on each try. The whole array is compared, so a push that lists further
  // features does not count, nor does one without the field.
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& r : ReadJsonLines(Path("plovet.log"))) {
          if (r.value("msg", "") == "DeployPolicyStateToUnits" &&
              r.value("availableFeatures", Json()) == Json::array({"feat.alpha"})) {
            return true;
          }
        }
        return false;
      },
      10s))
      << Logs();
  EXPECT_TRUE(Logged("Incoming request", {{"url", kBase + "/sched"}}));
  EXPECT_TRUE(Logged("Incoming request", {{"url", "/run"}}));
  EXPECT_TRUE(Logged("RunNow Failed", {{"policy_id", "0b5e9d2a-6c1f-4e8b-9a3d-7f2c1e0d4b6a"}})) << Logs();
  EXPECT_TRUE(Logged("Response error", {{"code", 400}, {"error", "no Schedule ID in request"}}));
}

// The status and body that a request sent by `curl` as the user nobody got.
std::pair<int, std::string> SendAsNobody(const std::string& outputFile, const std::string& method,
                                         const std::string& url, const std::string& body) {
  ::unlink(outputFile.c_str());
  // setpriv changes user and group and drops the supplementary groups before it runs curl. The -w
  // format adds a newline and the status code after the body.
  ChildProcess curl({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/curl", "-sS",
                     "-w", "\n%{http_code}", "-X", method, "--data-binary", body, url},
                    {}, outputFile);
  if (!curl.started()) return {-1, "curl did not start"};
  if (!curl.WaitExit(std::chrono::milliseconds(20000))) return {-1, "curl did not end"};
  // The body, then a line with the status.
  std::string output = ReadFile(outputFile);
  // The last newline is the one -w added, so newlines inside the body survive. For an empty 204
  // the output is "\n204": the newline is at 0, the body is empty and the status 204.
  size_t lineEnd = output.rfind('\n');
  // -1 equals no HTTP status, so the caller's comparison fails and prints this text.
  if (lineEnd == std::string::npos) return {-1, output};
  return {std::atoi(output.c_str() + lineEnd + 1), output.substr(0, lineEnd)};
}

// Registers the agent first, so that a refusal shows as 403 and not as the 503 of an unregistered
// agent. The refused requests go before root's, which lets the log counts tell them apart.
TEST_F(LocalApiTest, AnotherLocalUserIsRefusedOnEveryGuardedRouteWhileRootIsServed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  ToSim("POST", "/_sim/scenario", R"({"registration":"cloud"})");
  ASSERT_TRUE(Eventually([&] { return Logged("orvane is registered on cloud"); }, 20s)) << Logs();
  AwaitFirstPull();

  // The 400 for sched is deliberate: "{}" has no id, so the answer proves that root's request
  // reached the handler.
  struct Route {
    std::string method, path, body;
    int rootStatus;
  } routes[] = {
      {"PUT", kBase + "/applications/sync", "", 204},
      {"PUT", kBase + "/sched", "{}", 400},
      {"POST", kBase + "/invalidate_features", "", 204},
      {"POST", kBase + "/available_features", R"({"features":[]})", 204},
      {"PUT", "/run", kZeroPolicy, 204},
      {"GET", kBase + "/applications/plan", "", 200},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    auto [status, body] = SendAsNobody(Path("nobody-curl.out"), route.method, location_ + route.path, route.body);
    EXPECT_EQ(status, 403) << body;
    EXPECT_EQ(body, R"({"error":"forbidden: user 65534 may not use the local API"})");
  }
  // Zero here means the refusals came before the handlers, and it is the starting point for the
  // count at the end.
  EXPECT_EQ(CountLogged("Incoming request"), 0) << Logs();
  EXPECT_EQ(CountLogged("/api/sched was raised"), 0);
  // One record for the refused user, however many requests it sent within the minute.
  EXPECT_EQ(CountLogged("Local API request refused"), 1) << Logs();
  EXPECT_TRUE(Logged("Local API request refused", {{"sender", "uid 65534"}, {"uid", 65534}}));

  // The health route stays open to every local user.
  auto [health, healthBody] = SendAsNobody(Path("nobody-curl.out"), "GET", location_ + kBase + "/healthz", "");
  EXPECT_EQ(health, 200) << healthBody;

  // These requests come from the test process itself, which is root, as checked at the top.
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    auto answer = Exchange("", ipc::HttpRequest{route.method, location_ + route.path, {}, route.body});
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, route.rootStatus) << answer->body;
  }
  // One record for each of root's six requests; the six refused ones and the health check add
  // none.
  EXPECT_EQ(CountLogged("Incoming request"), 6);
}

}  // namespace
}  // namespace plovet::e2e
